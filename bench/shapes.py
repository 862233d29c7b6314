# Shapes: objects derived from a base, methods overridden (one holding a text), an optional argument on calls.
class Shape:
    name = "shape"
    def area(self): return 0.0
    def describe(self, short=False):
        return self.name if short else self.name + " of area " + str(round(self.area(), 2))
    def scale(self, k): return self
class Circle(Shape):
    name = "circle"
    def __init__(self, r): self.r = r
    def area(self): return 3.14159 * self.r * self.r
    def scale(self, k):
        self.r = self.r * k
        return self
class Rect(Shape):
    name = "rect"
    def __init__(self, w, h): self.w = w; self.h = h
    def area(self): return self.w * self.h
    def scale(self, k):
        self.w = self.w * k; self.h = self.h * k
        return self
seed = 3
def rnd(n):
    global seed
    seed = (seed * 1103 + 12345) % 1000003
    return seed % n
shapes = []
for i in range(1, 3001):
    shapes.append(Circle(1.0 + rnd(10)) if i % 2 == 0 else Rect(1.0 + rnd(10), 2.0 + rnd(5)))
total = 0.0
chars = 0
for _ in range(600):
    for s in shapes:
        total += s.area()
        s.scale(1.0)
        chars += len(s.describe(short=True))
for s in shapes[:100]:
    chars += len(s.describe())
print(round(total), chars)
