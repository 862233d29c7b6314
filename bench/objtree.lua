-- A tree of node objects: recursive methods summing and counting over children.
local Node = {}
Node.__index = Node
function Node.new(value) return setmetatable({value = value, children = {}}, Node) end
function Node:total()
  local s = self.value
  for _, c in ipairs(self.children) do s = s + c:total() end
  return s
end
function Node:count()
  local n = 1
  for _, c in ipairs(self.children) do n = n + c:count() end
  return n
end
function Node:deepest()
  local m = 0
  for _, c in ipairs(self.children) do
    local d = c:deepest()
    if d > m then m = d end
  end
  return m + 1
end
function Node:scale(k)
  self.value = self.value * k % 1000
  for _, c in ipairs(self.children) do c:scale(k) end
end
local seed = 19
local function rnd(n)
  seed = (seed * 75 + 74) % 65537
  return seed % n
end
local function grow(depth)
  local n = Node.new(rnd(100))
  if depth > 0 then
    for _ = 1, 1 + rnd(4) do n.children[#n.children + 1] = grow(depth - 1) end
  end
  return n
end
local root = grow(10)
local sum = 0
for _ = 1, 40 do
  sum = sum + root:total() + root:count() + root:deepest()
  root:scale(3)
end
print(sum)
