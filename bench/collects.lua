-- Collects: tables built by loops and inserts, filtered, mapped and nested, inside functions.
local function evens_squared(values)
  local out = {}
  for _, v in ipairs(values) do
    if v % 2 == 0 then out[#out + 1] = v * v end
  end
  return out
end

local function pairs_below(n, limit)
  local out = {}
  for i = 1, n do
    for j = 1, n do
      if i + j < limit then out[#out + 1] = {i, j} end
    end
  end
  return out
end

local function digits(n)
  local out = {}
  while n > 0 do
    out[#out + 1] = n % 10
    n = n // 10
  end
  return out
end

local data = {}
for i = 1, 1000 do data[i] = i * 7 % 1009 end
local total = 0
for _ = 1, 4000 do
  local r = evens_squared(data)
  total = total + #r
  total = total + r[#r] % 1000
end
for _ = 1, 1500 do
  local p = pairs_below(40, 30)
  total = total + #p
end
for i = 1, 600000 do
  local d = digits(i * 37)
  total = total + #d
end
print(total)
