-- A map of a million integer keys, filled and read back in order.
local m = {}
for i = 1, 1000000 do m[i * 3] = i end
local t = 0
for _ = 1, 5 do
  for i = 1, 1000000 do t = (t * 31 + m[i * 3]) % 1000003 end
end
print(t)
