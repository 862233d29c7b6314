-- Tokenizer: characters read one at a time, tokens built by appending characters.
local parts = {}
for i = 1, 3000 do
  parts[#parts + 1] = string.format("let x%d = (%d + y_%d) * 3.5; ", i, i, i % 17)
end
local src = table.concat(parts)
local function is_digit(c) return c:match("[0-9.]") ~= nil end
local function is_alpha(c) return c:match("[a-zA-Z_]") ~= nil end
local function count_tokens(s)
  local tokens = {}
  local i, n = 1, #s
  while i <= n do
    local c = s:sub(i, i)
    if is_alpha(c) then
      local tok = {}
      while i <= n and (is_alpha(s:sub(i, i)) or is_digit(s:sub(i, i))) do
        tok[#tok + 1] = s:sub(i, i); i = i + 1
      end
      tokens[#tokens + 1] = table.concat(tok)
    elseif is_digit(c) then
      local tok = {}
      while i <= n and is_digit(s:sub(i, i)) do
        tok[#tok + 1] = s:sub(i, i); i = i + 1
      end
      tokens[#tokens + 1] = tonumber(table.concat(tok))
    elseif c == " " then
      i = i + 1
    else
      tokens[#tokens + 1] = c; i = i + 1
    end
  end
  return tokens
end
local total = 0
for _ = 1, 30 do total = total + #count_tokens(src) end
print(total)
