# A tree of node objects: recursive methods summing and counting over children.
class Node:
    def __init__(self, value):
        self.value = value
        self.children = []
    def total(self):
        s = self.value
        for c in self.children:
            s += c.total()
        return s
    def count(self):
        n = 1
        for c in self.children:
            n += c.count()
        return n
    def deepest(self):
        m = 0
        for c in self.children:
            d = c.deepest()
            if d > m:
                m = d
        return m + 1
    def scale(self, k):
        self.value = self.value * k % 1000
        for c in self.children:
            c.scale(k)
seed = 19
def rnd(n):
    global seed
    seed = (seed * 75 + 74) % 65537
    return seed % n
def grow(depth):
    n = Node(rnd(100))
    if depth > 0:
        for _ in range(1 + rnd(4)):
            n.children.append(grow(depth - 1))
    return n
root = grow(10)
s = 0
for _ in range(40):
    s += root.total() + root.count() + root.deepest()
    root.scale(3)
print(s)
