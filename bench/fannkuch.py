# Fannkuch: lists changed in place (slice reversal, pop, insert), counters.


def fannkuch(n):
    perm1 = list(range(n))
    count = [0] * n
    max_flips = checksum = perm_count = 0
    r = n
    while True:
        while r != 1:
            count[r - 1] = r
            r -= 1
        perm = perm1[:]
        flips = 0
        k = perm[0]
        while k != 0:
            perm[:k + 1] = perm[k::-1]
            flips += 1
            k = perm[0]
        max_flips = max(max_flips, flips)
        checksum += flips if perm_count % 2 == 0 else -flips
        # the next permutation: rotate the first r + 1 values
        while True:
            if r == n:
                return checksum, max_flips
            perm0 = perm1.pop(0)
            perm1.insert(r, perm0)
            count[r] -= 1
            if count[r] > 0:
                break
            r += 1
        perm_count += 1


total = 0
for _ in range(2):
    for n in range(7, 10):
        checksum, flips = fannkuch(n)
        total += n * checksum + flips
print(total)
