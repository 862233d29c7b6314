local seed = 5
local function next_random(n)
  seed = (seed * 75 + 74) % 65537
  return seed % n
end
local build
build = function(depth)
  local kind = depth == 0 and next_random(2) or next_random(4)
  if kind == 0 then return next_random(1000) end
  if kind == 1 then return "s" .. next_random(100) end
  if kind == 2 then
    local b = {}
    for i = 1, 4 do b[i] = build(depth - 1) end
    return b
  end
  local m = {kind = "map", keys = {}, values = {}}
  for i = 1, 3 do m.keys[i] = i; m.values[i] = build(depth - 1) end
  return m
end
local walk
walk = function(v)
  local t = type(v)
  if t == "number" then return v end
  if t == "string" then return #v end
  if v.kind == "map" then
    local s = 0
    for i = 1, #v.values do s = s + walk(v.values[i]) end
    return s
  end
  local s = 0
  for i = 1, #v do s = s + walk(v[i]) end
  return s
end
local total = 0
for _ = 1, 200 do
  local doc = build(12)
  for _ = 1, 10 do total = total + walk(doc) end
end
print(total)
