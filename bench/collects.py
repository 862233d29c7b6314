# Collects: lists built by comprehensions and appends, filtered, mapped and nested, inside functions.
def evens_squared(values):
    return [v * v for v in values if v % 2 == 0]

def pairs_below(n, limit):
    return [[i, j] for i in range(1, n + 1) for j in range(1, n + 1) if i + j < limit]

def digits(n):
    out = []
    while n > 0:
        out.append(n % 10)
        n = n // 10
    return out

data = [i * 7 % 1009 for i in range(1, 1001)]
total = 0
for _ in range(4000):
    r = evens_squared(data)
    total += len(r)
    total += r[-1] % 1000
for _ in range(1500):
    p = pairs_below(40, 30)
    total += len(p)
for i in range(1, 600001):
    d = digits(i * 37)
    total += len(d)
print(total)
