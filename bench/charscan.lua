-- Character scan: the vowels of a text counted one character at a time.
local parts = {}
for i = 1, 2000 do parts[i] = "the quick brown fox jumps over the lazy dog " end
local text = table.concat(parts)
local n = 0
for _ = 1, 200 do
  for i = 1, #text do
    local c = text:sub(i, i)
    if string.find("aeiou", c, 1, true) then n = n + 1 end
  end
end
print(n)
