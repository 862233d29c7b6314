-- Breadth-first search over a grid with walls, a table as the queue (head and tail indexes).
local w, h = 400, 400
local seed = 7
local grid = {}
for i = 1, w * h do
  seed = (seed * 1103 + 12345) % 1000003
  grid[i] = seed % 100 < 28
end
grid[1] = false
local total = 0
for _ = 1, 3 do
  local dist = {}
  for i = 1, w * h do dist[i] = -1 end
  dist[1] = 0
  local queue = {1}
  local head, tail = 1, 1
  local reached = 0
  while head <= tail do
    local p = queue[head]
    queue[head] = nil
    head = head + 1
    local d = dist[p]
    reached = reached + 1
    local x = (p - 1) % w
    local nb = {
      x > 0 and p - 1 or 0,
      x < w - 1 and p + 1 or 0,
      p > w and p - w or 0,
      p <= w * h - w and p + w or 0,
    }
    for k = 1, 4 do
      local q = nb[k]
      if q > 0 and not grid[q] and dist[q] < 0 then
        dist[q] = d + 1
        tail = tail + 1
        queue[tail] = q
      end
    end
  end
  total = total + reached
end
print(total)
