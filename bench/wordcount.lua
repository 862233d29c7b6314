-- Word frequencies of a generated text: lowercase, split on spaces, counted, top by sort.
local seed = 37
local function rnd(n)
  seed = (seed * 75 + 74) % 65537
  return seed % n
end
local vocab = {"The", "quick", "brown", "fox", "jumps", "over", "lazy", "dog", "And", "runs", "away", "from",
               "the", "hunter", "in", "woods"}
local parts = {}
for _ = 1, 60000 do
  parts[#parts + 1] = vocab[rnd(16) + 1]
  parts[#parts + 1] = rnd(9) == 0 and ". " or " "
end
local text = table.concat(parts)
local counts = {}
for _ = 1, 5 do
  local low = text:lower()
  local start = 1
  while true do
    local stop = low:find(" ", start, true)
    local w = low:sub(start, (stop or 0) - 1)
    w = w:gsub("^%.+", ""):gsub("%.+$", "")
    if w ~= "" then counts[w] = (counts[w] or 0) + 1 end
    if not stop then break end
    start = stop + 1
  end
end
local pairs_ = {}
for w, n in pairs(counts) do pairs_[#pairs_ + 1] = {n, w} end
table.sort(pairs_, function(a, b) return a[1] > b[1] end)
print(#pairs_ .. " " .. pairs_[1][1] .. " " .. pairs_[1][2])
