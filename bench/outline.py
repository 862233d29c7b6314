# Nested records built from dicts and lists, written out as indented text by
# a recursive function with an optional depth.

seed = 3


def next_random(n):
    global seed
    seed = (seed * 75 + 74) % 65537
    return seed % n


KINDS = ["disk", "cpu", "net", "fan", "psu"]


# A machine: a dict with a name, numbers, a list of tags and a list of parts (dicts again).
def make_part(depth):
    m = {}
    m["name"] = KINDS[next_random(5)] + "-" + str(next_random(100))
    m["load"] = next_random(1000)
    m["ok"] = next_random(7) > 0
    m["tags"] = [KINDS[next_random(5)], str(next_random(50))]
    if depth > 0:
        m["parts"] = [make_part(depth - 1) for _ in range(1 + next_random(3))]
    return m


# Writes v into out (a list of pieces), each level indented two more spaces.
def dump(out, v, depth=0):
    pad = " " * (depth * 2)
    if isinstance(v, dict):
        for k, x in v.items():
            out.append(pad + k + ":")
            if isinstance(x, (dict, list)):
                out.append("\n")
                dump(out, x, depth + 1)
            else:
                out.append(" ")
                dump(out, x)
    elif isinstance(v, list):
        for x in v:
            if isinstance(x, dict):
                out.append(pad + "-\n")
                dump(out, x, depth + 1)
            else:
                out.append(pad + "- " + str(x) + "\n")
    elif isinstance(v, bool):
        out.append("yes\n" if v else "no\n")
    else:
        out.append(str(v))
        out.append("\n")
    return out


total = 0
for _ in range(750):
    machines = [make_part(3) for _ in range(20)]
    text = "".join(dump([], machines))
    total += len(text)
print(total)
