-- Cellular automaton: a grid held as an array of row arrays, each
-- generation a new grid.

local size = 64
local seed = 3
local function next_random(n)
  seed = (seed * 75 + 74) % 65537
  return seed % n
end

local grid = {}
for y = 1, size do
  local row = {}
  for x = 1, size do row[x] = next_random(4) == 0 and 1 or 0 end
  grid[y] = row
end

-- The next generation: the grid wraps around at its edges.
local function step(grid)
  local new = {}
  for y = 1, size do
    local up = grid[(y - 2) % size + 1]
    local row = grid[y]
    local down = grid[y % size + 1]
    local cells = {}
    for x = 1, size do
      local left = (x - 2) % size + 1
      local right = x % size + 1
      local n = up[left] + up[x] + up[right] + row[left] + row[right]
        + down[left] + down[x] + down[right]
      cells[x] = (n == 3 or (n == 2 and row[x] == 1)) and 1 or 0
    end
    new[y] = cells
  end
  return new
end

local alive = 0
for _ = 1, 1000 do
  grid = step(grid)
  for _, row in ipairs(grid) do
    for _, c in ipairs(row) do alive = alive + c end
  end
end
print(alive)
