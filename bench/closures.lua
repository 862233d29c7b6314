-- Closures: functions made in a loop, each holding its own value, then called.
local function make_adder(n)
  return function(x) return x + n end
end

local total = 0
for i = 1, 1500000 do
  local add_i = make_adder(i)
  total = total + (add_i(1) % 1000)
end
print(total)
