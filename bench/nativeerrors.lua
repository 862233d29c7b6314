-- Errors raised inside library code: conversions, stores out of range and
-- keys no table takes, caught by pcall.
local words = {"12", "x7", "40", "abc", "9"}
local b = {1, 2, 3}
local m = {a = 1}
local function to_integer(s)
  local v = math.tointeger(tonumber(s))
  if v == nil then error("bad integer: " .. s) end
  return v
end
local function poke(t, i, v)
  if i < 1 or i > #t then error("out of range: " .. i) end
  t[i] = v
end
local function store(t, k, v) t[k] = v end
local n, total = 0, 0
for i = 1, 500000 do
  -- a text that is not a number, two passes in five
  local ok, v = pcall(to_integer, words[i % 5 + 1])
  if ok then total = total + v else n = n + 1 end
  -- a store past the table's end, two passes in five
  if not pcall(poke, b, i % 5 + 1, i) then n = n + 1 end
  -- a key no table takes (nil), one pass in four
  local k = "c"
  if i % 4 == 0 then k = nil end
  if not pcall(store, m, k, i) then n = n + 1 end
end
print(n .. " " .. total)
