# Tokenizer: a text read one character at a time, tokens built by appending characters.
src = "".join("let x%d = (%d + y_%d) * 3.5; " % (i, i, i % 17) for i in range(1, 3001))
digit = set("0123456789.")
alpha = set("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_")
def count_tokens(s):
    tokens = []
    i = 0
    n = len(s)
    while i < n:
        c = s[i]
        if c in alpha:
            tok = []
            while i < n and (s[i] in alpha or s[i] in digit):
                tok.append(s[i]); i += 1
            tokens.append("".join(tok))
        elif c in digit:
            tok = []
            while i < n and s[i] in digit:
                tok.append(s[i]); i += 1
            tokens.append(float("".join(tok)))
        elif c == " ":
            i += 1
        else:
            tokens.append(c); i += 1
    return tokens
n = 0
for _ in range(30):
    n += len(count_tokens(src))
print(n)
