local size = 260
local function make_matrix(k)
  local m = {}
  for i = 1, size do
    local row = {}
    for j = 1, size do row[j] = ((i * j + k) % 17) / 7.0 end
    m[i] = row
  end
  return m
end
local function mul(a, b)
  local c = {}
  for i = 1, size do
    local ai = a[i]
    local row = {}
    for j = 1, size do
      local sum = 0.0
      for k = 1, size do sum = sum + ai[k] * b[k][j] end
      row[j] = sum
    end
    c[i] = row
  end
  return c
end
local a = make_matrix(1)
local b = make_matrix(2)
local c = mul(a, b)
local total = 0.0
for _, row in ipairs(c) do for _, x in ipairs(row) do total = total + x end end
print(math.floor(total))
