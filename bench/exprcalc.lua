-- Expression evaluator: expressions made as text, cut into an array of
-- tokens, evaluated by recursive descent.

local seed = 1
local function next_random(n)
  seed = (seed * 75 + 74) % 65537
  return seed % n
end

local ops = {"+", "-", "*"}
-- An expression of nested operations, as text.
local function gen(depth)
  if depth == 0 or next_random(4) == 0 then return tostring(next_random(1000)) end
  local left = gen(depth - 1)
  local op = ops[next_random(3) + 1]
  local right = gen(depth - 1)
  return "(" .. left .. " " .. op .. " " .. right .. ")"
end

local function tokenize(text)
  local out = {}
  local num = nil
  for i = 1, #text do
    local c = text:sub(i, i)
    if c >= "0" and c <= "9" then
      if num then num = num * 10 + c:byte() - 48 else num = c:byte() - 48 end
    else
      if num then out[#out + 1] = num; num = nil end
      if c ~= " " then out[#out + 1] = c end
    end
  end
  if num then out[#out + 1] = num end
  return out
end

local tokens, pos
local expr, term, factor
function expr()
  local v = term()
  while tokens[pos] == "+" or tokens[pos] == "-" do
    local op = tokens[pos]
    pos = pos + 1
    if op == "+" then v = (v + term()) % 10007
    else v = (v - term() + 10007) % 10007 end
  end
  return v
end
function term()
  local v = factor()
  while tokens[pos] == "*" do
    pos = pos + 1
    v = v * factor() % 10007
  end
  return v
end
function factor()
  local v
  if tokens[pos] == "(" then
    pos = pos + 1
    v = expr()
    pos = pos + 1
  else
    v = tokens[pos]
    pos = pos + 1
  end
  return v
end

local exprs = {}
for i = 1, 300 do exprs[i] = gen(7) end
local total, count = 0, 0
for _ = 1, 120 do
  for _, e in ipairs(exprs) do
    tokens = tokenize(e)
    pos = 1
    count = count + #tokens
    total = (total + expr()) % 10007
  end
end
print(count .. " " .. total)
