seed = 5
def next_random(n):
    global seed
    seed = (seed * 75 + 74) % 65537
    return seed % n
def build(depth):
    kind = next_random(2) if depth == 0 else next_random(4)
    if kind == 0:
        return next_random(1000)
    if kind == 1:
        return "s" + str(next_random(100))
    if kind == 2:
        return [build(depth - 1) for _ in range(4)]
    m = {}
    for i in range(1, 4):
        m[i] = build(depth - 1)
    return m
def walk(v):
    if isinstance(v, int):
        return v
    if isinstance(v, str):
        return len(v)
    if isinstance(v, list):
        s = 0
        for x in v:
            s += walk(x)
        return s
    if isinstance(v, dict):
        s = 0
        for x in v.values():
            s += walk(x)
        return s
    return 0
total = 0
for _ in range(200):
    doc = build(12)
    for _ in range(10):
        total += walk(doc)
print(total)
