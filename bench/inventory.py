# Inventory: objects made from a class, filtered, mapped and summed by
# functions passed over lists.


class Item:
    def __init__(self, name, category, price, qty):
        self.name = name
        self.category = category
        self.price = price
        self.qty = qty

    def value(self):
        return self.price * self.qty

    def discounted(self, pct):
        return self.price * (100 - pct) / 100

    def restock(self, n):
        self.qty += n

    def sell(self, n):
        if n <= self.qty:
            self.qty -= n
            return n
        return 0


def filter_by(items, test):
    out = []
    for it in items:
        if test(it):
            out.append(it)
    return out


def map_by(items, f):
    out = []
    for it in items:
        out.append(f(it))
    return out


def sum_of(values):
    total = 0.0
    for v in values:
        total += v
    return total


seed = 7


def next_random(n):
    global seed
    seed = (seed * 1103 + 12345) % 65536
    return seed % n


stock = []
for i in range(1, 2001):
    price = next_random(10000) / 100.0
    qty = next_random(50)
    stock.append(Item("item-" + str(i), i % 7, price, qty))

total = 0.0
count = 0
sold = 0
for r in range(1, 1501):
    cheap = filter_by(stock, lambda it: it.price < 50.0)
    in_category = filter_by(cheap, lambda it: it.category == r % 7)
    total += sum_of(map_by(in_category, lambda it: it.value()))
    total += sum_of(map_by(stock, lambda it: it.discounted(10)))
    for it in stock:
        sold += it.sell(3)
    for it in filter_by(stock, lambda it: it.qty < 5):
        it.restock(20)
    count += len(in_category)
print(count, sold, int(total))
