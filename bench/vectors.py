# Vectors as objects: each operation makes a new object.


class Vec:
    def __init__(self, x, y):
        self.x = x
        self.y = y


def v_add(a, b):
    return Vec(a.x + b.x, a.y + b.y)


def v_scale(a, k):
    return Vec(a.x * k, a.y * k)


def v_dot(a, b):
    return a.x * b.x + a.y * b.y


pos = Vec(1.0, 2.0)
vel = Vec(0.5, -0.25)
acc = Vec(-0.001, 0.002)
total = 0.0
for _ in range(300000):
    vel = v_add(vel, v_scale(acc, 0.5))
    pos = v_add(pos, vel)
    total = total + v_dot(pos, vel)
print(int(total / 1000000000))
