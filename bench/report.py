# Word report: words counted in a dict, sorted by count, written out as
# padded report lines and CSV rows.

syllables = ["ka", "lo", "mi", "ra", "te", "su", "no", "vi"]
seed = 11


def next_random(n):
    global seed
    seed = (seed * 75 + 74) % 65537
    return seed % n


# A text of made-up words of two or three syllables.
parts = []
for _ in range(40000):
    for _ in range(2 + next_random(2)):
        parts.append(syllables[next_random(8)])
    parts.append("\n" if next_random(12) == 0 else " ")
text = "".join(parts)

size = 0
rows = 0
for _ in range(100):
    counts = {}
    for line in text.split("\n"):
        for word in line.split(" "):
            if word:
                counts[word] = counts.get(word, 0) + 1
    total = sum(counts.values())
    entries = sorted(counts.items(), key=lambda e: (-e[1], e[0]))
    report = []
    csv = ["word,count,share\n"]
    for rank, (word, n) in enumerate(entries, 1):
        share = int(n * 100000 / total)
        report.append(f"{rank:<5}{word:<10}{n:>6} {share // 1000}.{share % 1000:03}%\n")
        csv.append(f"{word},{n},{share}\n")
    size += len("".join(report)) + len("".join(csv))
    rows += len(entries)
print(rows, size)
