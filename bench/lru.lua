-- LRU cache: values kept in a table, the order of use in an array, the
-- oldest key dropped when full.

local Cache = {}
Cache.__index = Cache

function Cache.new(capacity)
  return setmetatable({capacity = capacity, values = {}, order = {}, hits = 0, misses = 0}, Cache)
end

function Cache:fetch(key)
  local v = self.values[key]
  local order = self.order
  if v then
    self.hits = self.hits + 1
    for i = 1, #order do
      if order[i] == key then table.remove(order, i) break end
    end
    order[#order + 1] = key
    return v
  end
  self.misses = self.misses + 1
  if #order >= self.capacity then
    self.values[table.remove(order, 1)] = nil
  end
  v = key * 31 % 1009 + 1
  self.values[key] = v
  order[#order + 1] = key
  return v
end

local seed = 7
local function next_random(n)
  seed = (seed * 75 + 74) % 65537
  return seed % n
end

local total = 0
for _, size in ipairs({50, 100, 200}) do
  local lru = Cache.new(size)
  for _ = 1, 500000 do
    -- Most keys come from a small hot range, the rest from a wide one.
    local key
    if next_random(10) < 8 then key = next_random(size) else key = next_random(5000) end
    total = total + lru:fetch(key)
  end
  total = total + lru.hits
end
print(total)
