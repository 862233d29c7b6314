# Accounts as objects whose methods call each other and keep a history.
class Account:
    def __init__(self, id):
        self.id = id
        self.balance = 100
        self.history = []
    def record(self, kind, amount):
        self.history.append(kind)
        self.history.append(amount)
    def deposit(self, amount):
        self.balance += amount
        self.record("in", amount)
    def withdraw(self, amount):
        if amount <= self.balance:
            self.balance -= amount
            self.record("out", amount)
            return True
        self.record("refused", amount)
        return False
    def transfer(self, to, amount):
        if self.withdraw(amount):
            to.deposit(amount)
seed = 3
def rnd(n):
    global seed
    seed = (seed * 75 + 74) % 65537
    return seed % n
accounts = [Account(i) for i in range(1, 201)]
for _ in range(300000):
    a = accounts[rnd(200)]
    b = accounts[rnd(200)]
    a.transfer(b, 1 + rnd(50))
total = 0
refused = 0
for a in accounts:
    total += a.balance
    refused += len(a.history)
print(total, refused)
