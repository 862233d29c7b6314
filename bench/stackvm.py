# Stack language: source text cut into tokens, labels resolved, run by a
# loop over the token list dispatching on strings.

# Each program sums a function of its counter from N down to 1, then emits the sum.
SOURCES = [
    "0 N L1: dup jz E1 swap over dup * 13 % + swap 1 - jmp L1 E1: drop emit",
    "1 N L2: dup jz E2 swap over 3 * 7 + 1000 % + 9973 % swap 1 - jmp L2 E2: drop emit",
    "0 N L3: dup jz E3 dup 2 % jz S3 swap over + swap jmp N3 S3: swap 1 + swap N3: 1 - jmp L3 E3: drop emit",
]


def compile_source(text, n):
    code = []
    labels = {}
    for tok in text.split(" "):
        if tok == "N":
            code.append(n)
        elif tok.endswith(":"):
            labels[tok[:-1]] = len(code)
        elif tok[0].isdigit():
            code.append(int(tok))
        else:
            code.append(tok)
    # Jump targets become the places of their labels.
    i = 0
    while i < len(code):
        if code[i] in ("jmp", "jz"):
            i += 1
            code[i] = labels[code[i]]
        i += 1
    return code


def run(code):
    stack = []
    emitted = 0
    pc = 0
    end = len(code)
    while pc < end:
        tok = code[pc]
        pc += 1
        if isinstance(tok, int):
            stack.append(tok)
        elif tok == "+":
            b = stack.pop()
            stack.append(stack.pop() + b)
        elif tok == "-":
            b = stack.pop()
            stack.append(stack.pop() - b)
        elif tok == "*":
            b = stack.pop()
            stack.append(stack.pop() * b)
        elif tok == "%":
            b = stack.pop()
            stack.append(stack.pop() % b)
        elif tok == "dup":
            stack.append(stack[-1])
        elif tok == "drop":
            stack.pop()
        elif tok == "swap":
            stack[-1], stack[-2] = stack[-2], stack[-1]
        elif tok == "over":
            stack.append(stack[-2])
        elif tok == "jmp":
            pc = code[pc]
        elif tok == "jz":
            if stack.pop() == 0:
                pc = code[pc]
            else:
                pc += 1
        elif tok == "emit":
            emitted += stack.pop()
    return emitted


total = 0
for i in range(1, 101):
    for src in SOURCES:
        total += run(compile_source(src, 1000 + i * 37))
print(total)
