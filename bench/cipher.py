def shift_text(text, n):
    out = []
    for c in text:
        if "a" <= c <= "z":
            out.append(chr((ord(c) - 97 + n) % 26 + 97))
        else:
            out.append(c)
    return "".join(out)
def reverse_words(text):
    words = text.split(" ")
    words.reverse()
    combine = ""
    for w in words:
        combine += w
        combine += " "
    return combine
def is_palindrome(w):
    return w == w[::-1]
base = "level radar the quick brown fox jumps over a lazy dog noon civic refer kayak "
text = base * 100
count = 0
total = 0
for _ in range(300):
    enc = shift_text(text, 3)
    dec = shift_text(enc, 23)
    if dec == text:
        count += 1
    rev = reverse_words(dec)
    for w in rev.split(" "):
        if w and is_palindrome(w):
            total += 1
print(count, total, len(enc))
