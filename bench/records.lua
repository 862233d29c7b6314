-- Records: lines cut into fields, objects made, grouped by city in a table, each group sorted by age.
local cities = {"Oslo", "Lima", "Rome", "Kyiv", "Riga", "Baku"}
local seed = 9
local lines = {}
for i = 1, 60000 do
  seed = (seed * 1103 + 12345) % 1000003
  lines[#lines + 1] = "n" .. i .. "," .. (18 + seed % 60) .. "," .. cities[seed % 6 + 1] .. "," .. (seed % 5000)
end

local Person = {}
Person.__index = Person
function Person.new(name, age, city, score)
  return setmetatable({name = name, age = age, city = city, score = score}, Person)
end

local function split(s, sep)
  local out = {}
  for field in string.gmatch(s, "([^" .. sep .. "]*)") do out[#out + 1] = field end
  return out
end

local result = 0
for _ = 1, 3 do
  local groups = {}
  local names = {}
  for _, line in ipairs(lines) do
    local f = split(line, ",")
    local p = Person.new(f[1], tonumber(f[2]), f[3], tonumber(f[4]))
    local g = groups[p.city]
    if g then
      g[#g + 1] = p
    else
      groups[p.city] = {p}
      names[#names + 1] = p.city
    end
  end
  table.sort(names)
  for _, city in ipairs(names) do
    local g = groups[city]
    table.sort(g, function(a, b)
      if a.age == b.age then return a.score > b.score end
      return a.age < b.age
    end)
    result = result + g[1].score + #g
  end
end
print(result)
