# Breadth-first search over a grid with walls, a deque as the queue.
from collections import deque
w = 400
h = 400
seed = 7
grid = []
for _ in range(w * h):
    seed = (seed * 1103 + 12345) % 1000003
    grid.append(seed % 100 < 28)
grid[0] = False
total = 0
for _ in range(3):
    dist = [-1] * (w * h)
    dist[0] = 0
    queue = deque([0])
    reached = 0
    while queue:
        p = queue.popleft()
        d = dist[p]
        reached += 1
        x = p % w
        for q in (p - 1 if x > 0 else -1, p + 1 if x < w - 1 else -1,
                  p - w if p >= w else -1, p + w if p < w * h - w else -1):
            if q >= 0 and not grid[q] and dist[q] < 0:
                dist[q] = d + 1
                queue.append(q)
    total += reached
print(total)
