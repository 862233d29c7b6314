# A table of numbers as text: readings summarised per row (mean, least,
# most, spread) and written in padded columns with two decimals.
import math

seed = 13


def next_random(n):
    global seed
    seed = (seed * 75 + 74) % 65537
    return seed % n


names = [f"sensor-{i}" for i in range(1, 41)]
size = 0
line = None
for _ in range(1200):
    rows = [f"{'name':<12}{'mean':>10}{'least':>10}{'most':>10}{'spread':>10}\n"]
    for name in names:
        readings = [next_random(65537) / 7.0 for _ in range(25)]
        total = 0.0
        lo = hi = readings[0]
        for r in readings:
            total += r
            lo = min(lo, r)
            hi = max(hi, r)
        mean = total / 25
        spread = 0.0
        for r in readings:
            spread += (r - mean) * (r - mean)
        spread = math.sqrt(spread / 25)
        line = f"{name:<12}{mean:10.2f}{lo:10.2f}{hi:10.2f}{spread:10.2f}"
        rows.append(line + "\n")
    table = "".join(rows)
    size += len(table)
print(size, line)
