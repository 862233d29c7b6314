-- Shortest paths: a priority queue object (a binary heap in an array)
-- driving Dijkstra's search over a graph.

local Heap = {}
Heap.__index = Heap
function Heap.new() return setmetatable({items = {}}, Heap) end
function Heap:push(dist, node)
  local items = self.items
  items[#items + 1] = {dist, node}
  local i = #items
  while i > 1 do
    local parent = i // 2
    if items[parent][1] <= items[i][1] then break end
    items[parent], items[i] = items[i], items[parent]
    i = parent
  end
end
function Heap:pop()
  local items = self.items
  local top = items[1]
  local last = table.remove(items)
  local n = #items
  if n > 0 then
    items[1] = last
    local i = 1
    while true do
      local child = i * 2
      if child > n then break end
      if child < n and items[child + 1][1] < items[child][1] then child = child + 1 end
      if items[i][1] <= items[child][1] then break end
      items[i], items[child] = items[child], items[i]
      i = child
    end
  end
  return top
end
function Heap:empty() return #self.items == 0 end

local count = 2000
local seed = 5
local function next_random(n)
  seed = (seed * 75 + 74) % 65537
  return seed % n
end

-- Each node's edges: an array of {target, weight} pairs.
local edges = {}
for i = 1, count do
  local out = {}
  for k = 1, 5 do
    local target = 1 + next_random(count)
    local weight = 1 + next_random(100)
    out[#out + 1] = {target, weight}
  end
  edges[i] = out
end

local function shortest(source)
  local dist = {}
  dist[source] = 0
  local queue = Heap.new()
  queue:push(0, source)
  while not queue:empty() do
    local entry = queue:pop()
    local d, node = entry[1], entry[2]
    if d == dist[node] then
      for _, e in ipairs(edges[node]) do
        local target, weight = e[1], e[2]
        if dist[target] == nil or d + weight < dist[target] then
          dist[target] = d + weight
          queue:push(d + weight, target)
        end
      end
    end
  end
  return dist
end

local total = 0
for s = 1, 120 do
  local dist = shortest(s * 97 % count + 1)
  for i = 1, count do
    if dist[i] then total = total + dist[i] end
  end
end
print(total)
