# Quicksort written out: recursion, new lists per call, appends.
def qsort(b):
    if len(b) <= 1:
        return list(b)
    pivot = b[0]
    less = []
    more = []
    for x in b[1:]:
        if x < pivot:
            less.append(x)
        else:
            more.append(x)
    return qsort(less) + [pivot] + qsort(more)

data = []
seed = 12345
for i in range(400000):
    seed = (seed * 1103 + 12345) % 1000003
    data.append(seed)
s = qsort(data)
print(s[0], s[-1], len(s))
