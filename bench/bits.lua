-- Bits: a xorshift generator and a population count by shifts and masks
local MASK = 2147483647

local function popcount(v)
  local c = 0
  while v ~= 0 do
    c = c + (v & 1)
    v = v >> 1
  end
  return c
end

local function next_state(s)
  s = (s ~ (s << 13)) & MASK
  s = s ~ (s >> 17)
  return (s ~ (s << 5)) & MASK
end

local s = 2463534
local total = 0
local high = 0
for _ = 1, 150000 do
  s = next_state(s)
  total = total + popcount(s)
  high = high ~ (s >> 20)
end
print(total .. " " .. high .. " " .. s)
