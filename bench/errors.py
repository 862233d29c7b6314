# Errors: a division by zero every third pass, caught.
n = 0
for i in range(1, 1000001):
    try:
        r = 1 // 0 if i % 3 == 0 else i
    except ZeroDivisionError:
        r = None
    if r is None:
        n = n + 1
print(n)
