# Character scan: the vowels of a text counted one character at a time.
text = "".join("the quick brown fox jumps over the lazy dog " for _ in range(2000))
n = 0
for _ in range(200):
    for c in text:
        if c in "aeiou":
            n = n + 1
print(n)
