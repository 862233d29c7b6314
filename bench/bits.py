# Bits: a xorshift generator and a population count by shifts and masks
MASK = 2147483647

def popcount(v):
    c = 0
    while v != 0:
        c += v & 1
        v >>= 1
    return c

def next_state(s):
    s = (s ^ (s << 13)) & MASK
    s = s ^ (s >> 17)
    return (s ^ (s << 5)) & MASK

s = 2463534
total = 0
high = 0
for _ in range(150000):
    s = next_state(s)
    total += popcount(s)
    high ^= s >> 20
print(total, high, s)
