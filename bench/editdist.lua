-- Edit distances between words: two rows of a table in arrays, loops with
-- index arithmetic.

local seed = 9
local function next_random(n)
  seed = (seed * 75 + 74) % 65537
  return seed % n
end

local letters = "abcdeghilmnoprstu"

local function make_word()
  local parts = {}
  for _ = 1, 4 + next_random(8) do
    local k = next_random(17) + 1
    parts[#parts + 1] = letters:sub(k, k)
  end
  return table.concat(parts)
end

local function distance(a, b)
  local m, n = #a, #b
  local prev, cur = {}, {}
  for j = 0, n do prev[j + 1] = j; cur[j + 1] = 0 end
  for i = 1, m do
    cur[1] = i
    local ca = a:byte(i)
    for j = 1, n do
      local cost = (ca == b:byte(j)) and 0 or 1
      cur[j + 1] = math.min(prev[j + 1] + 1, cur[j] + 1, prev[j] + cost)
    end
    prev, cur = cur, prev
  end
  return prev[n + 1]
end

local words = {}
for _ = 1, 500 do words[#words + 1] = make_word() end
local total, close_pairs = 0, 0
for i = 1, #words do
  for j = i + 1, #words, 2 do
    local d = distance(words[i], words[j])
    total = total + d
    if d <= 3 then close_pairs = close_pairs + 1 end
  end
end
print(total .. " " .. close_pairs)
