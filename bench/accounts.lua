-- Accounts as objects whose methods call each other and keep a history.
local Account = {}
Account.__index = Account
function Account.new(id)
  return setmetatable({id = id, balance = 100, history = {}}, Account)
end
function Account:record(kind, amount)
  local h = self.history
  h[#h + 1] = kind
  h[#h + 1] = amount
end
function Account:deposit(amount)
  self.balance = self.balance + amount
  self:record("in", amount)
end
function Account:withdraw(amount)
  if amount <= self.balance then
    self.balance = self.balance - amount
    self:record("out", amount)
    return true
  end
  self:record("refused", amount)
  return false
end
function Account:transfer(to, amount)
  if self:withdraw(amount) then to:deposit(amount) end
end
local seed = 3
local function rnd(n)
  seed = (seed * 75 + 74) % 65537
  return seed % n
end
local accounts = {}
for i = 1, 200 do accounts[i] = Account.new(i) end
for _ = 1, 300000 do
  local a = accounts[rnd(200) + 1]
  local b = accounts[rnd(200) + 1]
  a:transfer(b, 1 + rnd(50))
end
local total, refused = 0, 0
for _, a in ipairs(accounts) do
  total = total + a.balance
  refused = refused + #a.history
end
print(total .. " " .. refused)
