n = 3000000
flags = [True] * (n + 1)
count = 0
i = 2
while i <= n:
    if flags[i]:
        count += 1
        j = i * i
        while j <= n:
            flags[j] = False
            j += i
    i += 1
print(count)
