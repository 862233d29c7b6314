# Edit distances between words: two rows of a table in lists, loops with
# index arithmetic.

seed = 9


def next_random(n):
    global seed
    seed = (seed * 75 + 74) % 65537
    return seed % n


LETTERS = "abcdeghilmnoprstu"


def make_word():
    return "".join(LETTERS[next_random(17)] for _ in range(4 + next_random(8)))


def distance(a, b):
    m, n = len(a), len(b)
    prev = list(range(n + 1))
    cur = [0] * (n + 1)
    for i in range(1, m + 1):
        cur[0] = i
        for j in range(1, n + 1):
            cost = 0 if a[i - 1] == b[j - 1] else 1
            cur[j] = min(prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + cost)
        prev, cur = cur, prev
    return prev[n]


words = [make_word() for _ in range(500)]
total = 0
close_pairs = 0
for i in range(len(words)):
    for j in range(i + 1, len(words), 2):
        d = distance(words[i], words[j])
        total += d
        if d <= 3:
            close_pairs += 1
print(total, close_pairs)
