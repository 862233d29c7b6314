-- Errors: a failure every third pass, caught by pcall.
local function step(i)
  if i % 3 == 0 then error("zero divide") end
  return i
end
local n = 0
for i = 1, 1000000 do
  local ok, r = pcall(step, i)
  if not ok then r = nil end
  if r == nil then n = n + 1 end
end
print(n)
