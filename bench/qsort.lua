-- Quicksort written out: recursion, new tables per call, appends.
local function qsort(b)
  if #b <= 1 then
    local c = {}
    for i = 1, #b do c[i] = b[i] end
    return c
  end
  local pivot = b[1]
  local less, more = {}, {}
  for i = 2, #b do
    local x = b[i]
    if x < pivot then less[#less + 1] = x else more[#more + 1] = x end
  end
  local r = qsort(less)
  r[#r + 1] = pivot
  local m = qsort(more)
  for i = 1, #m do r[#r + 1] = m[i] end
  return r
end

local data = {}
local seed = 12345
for i = 1, 400000 do
  seed = (seed * 1103 + 12345) % 1000003
  data[i] = seed
end
local s = qsort(data)
print(s[1] .. " " .. s[#s] .. " " .. #s)
