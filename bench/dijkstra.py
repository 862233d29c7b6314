# Shortest paths: a priority queue object (a binary heap in a list) driving
# Dijkstra's search over a graph.


class Heap:
    def __init__(self):
        self.items = []

    def push(self, dist, node):
        items = self.items
        items.append((dist, node))
        i = len(items) - 1
        while i > 0:
            parent = (i - 1) // 2
            if items[parent][0] <= items[i][0]:
                break
            items[parent], items[i] = items[i], items[parent]
            i = parent

    def pop(self):
        items = self.items
        top = items[0]
        last = items.pop()
        n = len(items)
        if n > 0:
            items[0] = last
            i = 0
            while True:
                child = 2 * i + 1
                if child >= n:
                    break
                if child + 1 < n and items[child + 1][0] < items[child][0]:
                    child += 1
                if items[i][0] <= items[child][0]:
                    break
                items[i], items[child] = items[child], items[i]
                i = child
        return top

    def empty(self):
        return not self.items


count = 2000
seed = 5


def next_random(n):
    global seed
    seed = (seed * 75 + 74) % 65537
    return seed % n


# Each node's edges: a list of (target, weight) pairs.
edges = []
for i in range(count):
    out = []
    for k in range(5):
        target = next_random(count)
        weight = 1 + next_random(100)
        out.append((target, weight))
    edges.append(out)


def shortest(source):
    dist = [None] * count
    dist[source] = 0
    queue = Heap()
    queue.push(0, source)
    while not queue.empty():
        d, node = queue.pop()
        if d == dist[node]:
            for target, weight in edges[node]:
                if dist[target] is None or d + weight < dist[target]:
                    dist[target] = d + weight
                    queue.push(d + weight, target)
    return dist


total = 0
for s in range(1, 121):
    dist = shortest(s * 97 % count)
    for d in dist:
        if d is not None:
            total += d
print(total)
