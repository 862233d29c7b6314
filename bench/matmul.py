size = 260
def make_matrix(k):
    m = []
    for i in range(1, size + 1):
        row = []
        for j in range(1, size + 1):
            row.append((i * j + k) % 17 / 7.0)
        m.append(row)
    return m
def mul(a, b):
    c = []
    for i in range(size):
        ai = a[i]
        row = []
        for j in range(size):
            s = 0.0
            for k in range(size):
                s = s + ai[k] * b[k][j]
            row.append(s)
        c.append(row)
    return c
a = make_matrix(1)
b = make_matrix(2)
c = mul(a, b)
total = 0.0
for row in c:
    for x in row:
        total += x
print(int(total))
