local Account = {}
Account.__index = Account
function Account.new(name, balance) return setmetatable({name = name, balance = balance, log = {}}, Account) end
function Account:deposit(n) self.balance = self.balance + n; self.log[#self.log + 1] = n end
function Account:withdraw(n)
  if n <= self.balance then
    self.balance = self.balance - n
    self.log[#self.log + 1] = -n
    return true
  end
  return false
end
local accounts, names = {}, {}
for i = 1, 500 do
  local nm = "acct-" .. i
  names[#names + 1] = nm
  accounts[nm] = Account.new(nm, 1000)
end
local seed = 42
local function next_random(n)
  seed = (seed * 1103 + 12345) % 65536
  return seed % n + 1
end
local failed = 0
for _ = 1, 400000 do
  local from = accounts[names[next_random(500)]]
  local to = accounts[names[next_random(500)]]
  local amount = next_random(300)
  if from:withdraw(amount) then to:deposit(amount) else failed = failed + 1 end
end
local longest, total = 0, 0
for _, nm in ipairs(names) do
  local a = accounts[nm]
  total = total + a.balance
  if #a.log > longest then longest = #a.log end
end
print(failed .. " " .. total .. " " .. longest)
