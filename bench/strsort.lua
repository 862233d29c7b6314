-- Sorting text: words sorted plainly, sorted again (stable) with a number beside each, and made unique.
local words = {}
local seed = 7
local syllables = {"ka", "lo", "mi", "nu", "so", "ta"}
for i = 1, 300000 do
  seed = (seed * 1103 + 12345) % 1000003
  words[i] = syllables[seed % 6 + 1] .. tostring(seed % 99991)
end
local total = 0
local sorted
for _ = 1, 3 do
  sorted = {}
  for i = 1, #words do sorted[i] = words[i] end
  table.sort(sorted)
  total = total + #sorted[1]
  local pairs_ = {}
  for i = 1, 100000 do pairs_[i] = {words[i], i} end
  table.sort(pairs_, function(a, b) if a[1] ~= b[1] then return a[1] < b[1] end return a[2] < b[2] end)
  total = total + pairs_[1][2] % 1000
  local seen, count = {}, 0
  for i = 1, #words do
    if not seen[words[i]] then seen[words[i]] = true count = count + 1 end
  end
  total = total + count
end
print(total .. " " .. sorted[1] .. " " .. sorted[#sorted])
