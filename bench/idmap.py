# A map of a million integer keys, filled and read back in order.
m = {}
for i in range(1, 1000001):
    m[i * 3] = i
t = 0
for _ in range(5):
    for i in range(1, 1000001):
        t = (t * 31 + m[i * 3]) % 1000003
print(t)
