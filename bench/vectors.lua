-- Vectors as objects: each operation makes a new table with a metatable.
local Vec = {}
Vec.__index = Vec
local function new(x, y) return setmetatable({x = x, y = y}, Vec) end
local function v_add(a, b) return new(a.x + b.x, a.y + b.y) end
local function v_scale(a, k) return new(a.x * k, a.y * k) end
local function v_dot(a, b) return a.x * b.x + a.y * b.y end
local pos = new(1.0, 2.0)
local vel = new(0.5, -0.25)
local acc = new(-0.001, 0.002)
local total = 0.0
for _ = 1, 300000 do
  vel = v_add(vel, v_scale(acc, 0.5))
  pos = v_add(pos, vel)
  total = total + v_dot(pos, vel)
end
print(math.floor(total / 1000000000))
