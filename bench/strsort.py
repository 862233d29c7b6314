# Sorting text: words sorted plainly, sorted again (stable) with a number beside each, and made unique.
words = []
seed = 7
syllables = ["ka", "lo", "mi", "nu", "so", "ta"]
for i in range(300000):
    seed = (seed * 1103 + 12345) % 1000003
    words.append(syllables[seed % 6] + str(seed % 99991))
total = 0
for _ in range(3):
    s = sorted(words)
    total += len(s[0])
    pairs = [(words[i], i + 1) for i in range(100000)]
    pairs.sort(key=lambda p: p[0])
    total += pairs[0][1] % 1000
    total += len(dict.fromkeys(words))
print(total, s[0], s[-1])
