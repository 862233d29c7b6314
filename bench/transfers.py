# Transfers between balances, a third refused by an error raised in the callee and caught by try
balances = [50] * 100
seed = 7


def rnd(n):
    global seed
    seed = (seed * 75 + 74) % 65537
    return seed % n


class Refused(Exception):
    pass


def transfer(source, target, amount):
    if amount > balances[source]:
        raise Refused("insufficient funds")
    balances[source] -= amount
    balances[target] += amount
    return amount


failed = 0
moved = 0
for _ in range(300000):
    a = rnd(100)
    b = rnd(100)
    n = 1 + rnd(40)
    try:
        moved += transfer(a, b, n)
    except Refused:
        failed += 1
print(failed, moved)
