# Cellular automaton: a grid held as a list of row lists, each generation a
# new grid.

size = 64
seed = 3


def next_random(n):
    global seed
    seed = (seed * 75 + 74) % 65537
    return seed % n


grid = []
for y in range(size):
    row = []
    for x in range(size):
        row.append(1 if next_random(4) == 0 else 0)
    grid.append(row)


def step(grid):
    """The next generation: the grid wraps around at its edges."""
    new = []
    for y in range(size):
        up = grid[(y - 1) % size]
        row = grid[y]
        down = grid[(y + 1) % size]
        cells = []
        for x in range(size):
            left = (x - 1) % size
            right = (x + 1) % size
            n = (up[left] + up[x] + up[right] + row[left] + row[right]
                 + down[left] + down[x] + down[right])
            cells.append(1 if n == 3 or (n == 2 and row[x] == 1) else 0)
        new.append(cells)
    return new


alive = 0
for _ in range(1000):
    grid = step(grid)
    for row in grid:
        for c in row:
            alive += c
print(alive)
