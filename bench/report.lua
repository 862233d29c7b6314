-- Word report: words counted in a table, sorted by count, written out as
-- padded report lines and CSV rows.

local syllables = {"ka", "lo", "mi", "ra", "te", "su", "no", "vi"}
local seed = 11
local function next_random(n)
  seed = (seed * 75 + 74) % 65537
  return seed % n
end

-- A text of made-up words of two or three syllables.
local parts = {}
for _ = 1, 40000 do
  for _ = 1, 2 + next_random(2) do parts[#parts + 1] = syllables[1 + next_random(8)] end
  parts[#parts + 1] = next_random(12) == 0 and "\n" or " "
end
local text = table.concat(parts)

local size, rows = 0, 0
for _ = 1, 100 do
  local counts = {}
  for line in (text .. "\n"):gmatch("(.-)\n") do
    for word in line:gmatch("[^ ]+") do
      counts[word] = (counts[word] or 0) + 1
    end
  end
  local entries, total = {}, 0
  for word, n in pairs(counts) do
    entries[#entries + 1] = {word, n}
    total = total + n
  end
  table.sort(entries, function(a, b)
    if a[2] == b[2] then return a[1] < b[1] end
    return a[2] > b[2]
  end)
  local report = {}
  local csv = {"word,count,share\n"}
  for rank, e in ipairs(entries) do
    local share = math.floor(e[2] * 100000 / total)
    report[#report + 1] = string.format("%-5d%-10s%6d %d.%03d%%\n", rank, e[1], e[2], share // 1000, share % 1000)
    csv[#csv + 1] = e[1] .. "," .. e[2] .. "," .. share .. "\n"
  end
  size = size + #table.concat(report) + #table.concat(csv)
  rows = rows + #entries
end
print(rows .. " " .. size)
