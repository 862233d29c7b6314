-- Word ladder: a breadth-first search over words one letter apart, held in a table.
local letters = "abcdefgh"
local seed = 21
local function rnd(n)
  seed = (seed * 75 + 74) % 65537
  return seed % n
end
local words, order = {}, {}
for _ = 1, 3000 do
  local t = {}
  for k = 1, 4 do
    local i = rnd(8) + 1
    t[k] = letters:sub(i, i)
  end
  local w = table.concat(t)
  if not words[w] then order[#order + 1] = w end
  words[w] = true
end
local function neighbours(w)
  local out = {}
  for i = 1, #w do
    local old = w:sub(i, i)
    for j = 1, #letters do
      local c = letters:sub(j, j)
      if c ~= old then
        local t = w:sub(1, i - 1) .. c .. w:sub(i + 1)
        if words[t] then out[#out + 1] = t end
      end
    end
  end
  return out
end
local function steps(from)
  local seen = {[from] = 0}
  local queue, head = {from}, 1
  local count = 0
  while head <= #queue do
    local w = queue[head]
    head = head + 1
    local d = seen[w]
    count = count + d
    for _, n in ipairs(neighbours(w)) do
      if not seen[n] then
        seen[n] = d + 1
        queue[#queue + 1] = n
      end
    end
  end
  return count
end
local total = 0
for i = 1, 12 do total = total + steps(order[i * 7]) end
print(total)
