# A queue simulation: customers as objects moving through a list used as a queue.
seed = 29
def rnd(n):
    global seed
    seed = (seed * 75 + 74) % 65537
    return seed % n
class Customer:
    def __init__(self, id, arrived, needs):
        self.id = id; self.arrived = arrived; self.needs = needs
queue = []
served = 0
waited = 0
clock = 0
busy_until = 0
next_id = 0
for _ in range(400000):
    clock += 1
    if rnd(10) < 3:
        next_id += 1
        queue.append(Customer(next_id, clock, 1 + rnd(5)))
    if clock >= busy_until and queue:
        c = queue.pop(0)
        waited += clock - c.arrived
        busy_until = clock + c.needs
        served += 1
print(served, waited, len(queue))
