# Word frequencies of a generated text: lowercase, split on spaces, counted in a dict, top by sort.
seed = 37
def rnd(n):
    global seed
    seed = (seed * 75 + 74) % 65537
    return seed % n
vocab = ["The", "quick", "brown", "fox", "jumps", "over", "lazy", "dog", "And", "runs", "away", "from", "the", "hunter", "in", "woods"]
parts = []
for _ in range(60000):
    parts.append(vocab[rnd(16)])
    parts.append(". " if rnd(9) == 0 else " ")
text = "".join(parts)
counts = {}
for _ in range(5):
    for w in text.lower().split(" "):
        w = w.strip(".")
        if w:
            counts[w] = 1 + counts.get(w, 0)
pairs = sorted(((n, w) for w, n in counts.items()), key=lambda p: -p[0])
print(len(pairs), pairs[0][0], pairs[0][1])
