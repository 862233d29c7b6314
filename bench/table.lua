-- A table of numbers as text: readings summarised per row (mean, least,
-- most, spread) and written in padded columns with two decimals.

local seed = 13
local function next_random(n)
  seed = (seed * 75 + 74) % 65537
  return seed % n
end

local names = {}
for i = 1, 40 do names[i] = "sensor-" .. i end
local size = 0
local line
for _ = 1, 1200 do
  local rows = {string.format("%-12s%10s%10s%10s%10s\n", "name", "mean", "least", "most", "spread")}
  for _, name in ipairs(names) do
    local readings = {}
    for k = 1, 25 do readings[k] = next_random(65537) / 7.0 end
    local total = 0.0
    local lo, hi = readings[1], readings[1]
    for _, r in ipairs(readings) do
      total = total + r
      lo = math.min(lo, r)
      hi = math.max(hi, r)
    end
    local mean = total / 25
    local spread = 0.0
    for _, r in ipairs(readings) do spread = spread + (r - mean) * (r - mean) end
    spread = math.sqrt(spread / 25)
    line = string.format("%-12s%10.2f%10.2f%10.2f%10.2f", name, mean, lo, hi, spread)
    rows[#rows + 1] = line .. "\n"
  end
  size = size + #table.concat(rows)
end
print(size .. " " .. line)
