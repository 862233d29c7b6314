class Account:
    def __init__(self, name, balance):
        self.name = name
        self.balance = balance
        self.log = []
    def deposit(self, n):
        self.balance += n
        self.log.append(n)
    def withdraw(self, n):
        if n <= self.balance:
            self.balance -= n
            self.log.append(-n)
            return True
        return False
accounts = {}
names = []
for i in range(1, 501):
    nm = "acct-" + str(i)
    names.append(nm)
    accounts[nm] = Account(nm, 1000)
seed = 42
def next_random(n):
    global seed
    seed = (seed * 1103 + 12345) % 65536
    return seed % n + 1
failed = 0
for _ in range(400000):
    frm = accounts[names[next_random(500) - 1]]
    to = accounts[names[next_random(500) - 1]]
    amount = next_random(300)
    if frm.withdraw(amount):
        to.deposit(amount)
    else:
        failed += 1
longest = 0
total = 0
for nm in names:
    a = accounts[nm]
    total += a.balance
    if len(a.log) > longest:
        longest = len(a.log)
print(failed, total, longest)
