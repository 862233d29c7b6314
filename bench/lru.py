# LRU cache: values kept in a dict whose insertion order is the order of
# use, the oldest key dropped when full.


class Cache:
    def __init__(self, capacity):
        self.capacity = capacity
        self.values = {}
        self.hits = 0
        self.misses = 0

    def fetch(self, key):
        values = self.values
        if key in values:
            self.hits += 1
            v = values.pop(key)
            values[key] = v
            return v
        self.misses += 1
        if len(values) >= self.capacity:
            del values[next(iter(values))]
        v = key * 31 % 1009 + 1
        values[key] = v
        return v


seed = 7


def next_random(n):
    global seed
    seed = (seed * 75 + 74) % 65537
    return seed % n


total = 0
for size in (50, 100, 200):
    lru = Cache(size)
    for _ in range(500000):
        # Most keys come from a small hot range, the rest from a wide one.
        key = next_random(size) if next_random(10) < 8 else next_random(5000)
        total += lru.fetch(key)
    total += lru.hits
print(total)
