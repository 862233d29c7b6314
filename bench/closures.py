# Closures: functions made in a loop, each holding its own value, then called.
def make_adder(n):
    return lambda x: x + n

total = 0
for i in range(1, 1500001):
    add_i = make_adder(i)
    total = total + (add_i(1) % 1000)
print(total)
