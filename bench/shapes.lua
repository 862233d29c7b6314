-- Shapes: objects derived from a base, methods overridden, an optional argument on calls.
local Shape = {name = "shape"}
Shape.__index = Shape
function Shape:area() return 0.0 end
local function fmt(x)
  local r = math.floor(x * 100 + 0.5) / 100
  return tostring(r)
end
function Shape:describe(short)
  if short then return self.name end
  return self.name .. " of area " .. fmt(self:area())
end
function Shape:scale(k) return self end

local Circle = setmetatable({name = "circle"}, {__index = Shape})
Circle.__index = Circle
function Circle.new(r) return setmetatable({r = r}, Circle) end
function Circle:area() return 3.14159 * self.r * self.r end
function Circle:scale(k) self.r = self.r * k return self end

local Rect = setmetatable({name = "rect"}, {__index = Shape})
Rect.__index = Rect
function Rect.new(w, h) return setmetatable({w = w, h = h}, Rect) end
function Rect:area() return self.w * self.h end
function Rect:scale(k) self.w = self.w * k self.h = self.h * k return self end

local seed = 3
local function rnd(n)
  seed = (seed * 1103 + 12345) % 1000003
  return seed % n
end
local shapes = {}
for i = 1, 3000 do
  if i % 2 == 0 then
    shapes[#shapes + 1] = Circle.new(1.0 + rnd(10))
  else
    local w = 1.0 + rnd(10)
    shapes[#shapes + 1] = Rect.new(w, 2.0 + rnd(5))
  end
end
local total, chars = 0.0, 0
for _ = 1, 600 do
  for _, s in ipairs(shapes) do
    total = total + s:area()
    s:scale(1.0)
    chars = chars + #s:describe(true)
  end
end
for i = 1, 100 do chars = chars + #shapes[i]:describe() end
print(string.format("%d %d", math.floor(total + 0.5), chars))
