# Errors raised inside the runtime: conversions, stores out of range and
# keys no dict takes, caught.
words = ["12", "x7", "40", "abc", "9"]
b = [1, 2, 3]
m = {"a": 1}
n = 0
total = 0
for i in range(1, 500001):
    # a text that is not a number, two passes in five
    try:
        v = int(words[i % 5])
    except ValueError:
        v = None
    if v is not None:
        total = total + v
    else:
        n = n + 1
    # a store past the list's end, two passes in five
    try:
        b[i % 5] = i
    except IndexError:
        n = n + 1
    # a key no dict takes, one pass in four
    k = [] if i % 4 == 0 else "c"
    try:
        m[k] = i
    except TypeError:
        n = n + 1
print(n, total)
