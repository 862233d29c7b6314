-- Inventory: objects made from a prototype table, filtered, mapped and
-- summed by functions passed over arrays.

local Item = {}
Item.__index = Item

function Item.new(name, category, price, qty)
  return setmetatable({name = name, category = category, price = price, qty = qty}, Item)
end
function Item:value() return self.price * self.qty end
function Item:discounted(pct) return self.price * (100 - pct) / 100 end
function Item:restock(n) self.qty = self.qty + n end
function Item:sell(n)
  if n <= self.qty then
    self.qty = self.qty - n
    return n
  end
  return 0
end

local function filter_by(items, test)
  local out = {}
  for _, it in ipairs(items) do
    if test(it) then out[#out + 1] = it end
  end
  return out
end
local function map_by(items, f)
  local out = {}
  for _, it in ipairs(items) do out[#out + 1] = f(it) end
  return out
end
local function sum_of(values)
  local total = 0.0
  for _, v in ipairs(values) do total = total + v end
  return total
end

local seed = 7
local function next_random(n)
  seed = (seed * 1103 + 12345) % 65536
  return seed % n
end

local stock = {}
for i = 1, 2000 do
  local price = next_random(10000) / 100.0
  local qty = next_random(50)
  stock[#stock + 1] = Item.new("item-" .. i, i % 7, price, qty)
end

local total, count, sold = 0.0, 0, 0
for r = 1, 1500 do
  local cheap = filter_by(stock, function(it) return it.price < 50.0 end)
  local in_category = filter_by(cheap, function(it) return it.category == r % 7 end)
  total = total + sum_of(map_by(in_category, function(it) return it:value() end))
  total = total + sum_of(map_by(stock, function(it) return it:discounted(10) end))
  for _, it in ipairs(stock) do sold = sold + it:sell(3) end
  for _, it in ipairs(filter_by(stock, function(it) return it.qty < 5 end)) do it:restock(20) end
  count = count + #in_category
end
print(count .. " " .. sold .. " " .. math.floor(total))
