-- Transfers between balances, a third refused by an error raised in the callee and caught by pcall
local balances = {}
for i = 1, 100 do balances[i] = 50 end
local seed = 7

local function rnd(n)
  seed = (seed * 75 + 74) % 65537
  return seed % n
end

local function transfer(source, target, amount)
  if amount > balances[source] then error("insufficient funds") end
  balances[source] = balances[source] - amount
  balances[target] = balances[target] + amount
  return amount
end

local failed, moved = 0, 0
for _ = 1, 300000 do
  local a = 1 + rnd(100)
  local b = 1 + rnd(100)
  local n = 1 + rnd(40)
  local ok, r = pcall(transfer, a, b, n)
  if ok then moved = moved + r else failed = failed + 1 end
end
print(failed .. " " .. moved)
