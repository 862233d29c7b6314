# Records: lines cut into fields, objects made, grouped by city in a dict, each group sorted by age.
cities = ["Oslo", "Lima", "Rome", "Kyiv", "Riga", "Baku"]
seed = 9
lines = []
for i in range(1, 60001):
    seed = (seed * 1103 + 12345) % 1000003
    lines.append("n" + str(i) + "," + str(18 + seed % 60) + "," + cities[seed % 6] + "," + str(seed % 5000))

class Person:
    def __init__(self, name, age, city, score):
        self.name = name
        self.age = age
        self.city = city
        self.score = score

result = 0
for _ in range(3):
    groups = {}
    for line in lines:
        f = line.split(",")
        p = Person(f[0], int(f[1]), f[2], int(f[3]))
        g = groups.get(p.city)
        if g is not None:
            g.append(p)
        else:
            groups[p.city] = [p]
    for city in sorted(groups):
        g = groups[city]
        g.sort(key=lambda q: (q.age, -q.score))
        result += g[0].score + len(g)
print(result)
