# Expression evaluator: expressions made as text, cut into a list of
# tokens, evaluated by recursive descent.

seed = 1


def next_random(n):
    global seed
    seed = (seed * 75 + 74) % 65537
    return seed % n


def gen(depth):
    """An expression of nested operations, as text."""
    if depth == 0 or next_random(4) == 0:
        return str(next_random(1000))
    left = gen(depth - 1)
    op = ["+", "-", "*"][next_random(3)]
    right = gen(depth - 1)
    return "(" + left + " " + op + " " + right + ")"


def tokenize(text):
    out = []
    num = None
    for c in text:
        if "0" <= c <= "9":
            num = num * 10 + ord(c) - 48 if num is not None else ord(c) - 48
        else:
            if num is not None:
                out.append(num)
                num = None
            if c != " ":
                out.append(c)
    if num is not None:
        out.append(num)
    return out


class Evaluator:
    def __init__(self, tokens):
        self.tokens = tokens
        self.pos = 0

    def peek(self):
        return self.tokens[self.pos] if self.pos < len(self.tokens) else None

    def expr(self):
        v = self.term()
        while self.peek() in ("+", "-"):
            op = self.tokens[self.pos]
            self.pos += 1
            if op == "+":
                v = (v + self.term()) % 10007
            else:
                v = (v - self.term() + 10007) % 10007
        return v

    def term(self):
        v = self.factor()
        while self.peek() == "*":
            self.pos += 1
            v = v * self.factor() % 10007
        return v

    def factor(self):
        if self.tokens[self.pos] == "(":
            self.pos += 1
            v = self.expr()
            self.pos += 1
        else:
            v = self.tokens[self.pos]
            self.pos += 1
        return v


exprs = [gen(7) for _ in range(300)]
total = 0
count = 0
for _ in range(120):
    for e in exprs:
        tokens = tokenize(e)
        count += len(tokens)
        total = (total + Evaluator(tokens).expr()) % 10007
print(count, total)
