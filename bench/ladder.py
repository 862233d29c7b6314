# Word ladder: a breadth-first search over words one letter apart, held in a dict.
letters = "abcdefgh"
seed = 21
def rnd(n):
    global seed
    seed = (seed * 75 + 74) % 65537
    return seed % n
words = {}
for _ in range(3000):
    w = "".join(letters[rnd(8)] for _ in range(4))
    words[w] = True
def neighbours(w):
    out = []
    for i in range(len(w)):
        old = w[i]
        for c in letters:
            if c != old:
                t = w[:i] + c + w[i + 1:]
                if t in words:
                    out.append(t)
    return out
def steps(start):
    seen = {start: 0}
    queue = [start]
    count = 0
    while queue:
        w = queue.pop(0)
        d = seen[w]
        count += d
        for n in neighbours(w):
            if n not in seen:
                seen[n] = d + 1
                queue.append(n)
    return count
total = 0
starts = list(words.keys())
for i in range(1, 13):
    total += steps(starts[i * 7 - 1])
print(total)
