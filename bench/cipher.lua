local function shift_text(text, n)
  local out = {}
  for i = 1, #text do
    local c = text:byte(i)
    if c >= 97 and c <= 122 then
      out[#out + 1] = string.char((c - 97 + n) % 26 + 97)
    else
      out[#out + 1] = string.char(c)
    end
  end
  return table.concat(out)
end
local function split(text, sep)
  local words = {}
  local start = 1
  while true do
    local i = string.find(text, sep, start, true)
    if not i then words[#words + 1] = text:sub(start); break end
    words[#words + 1] = text:sub(start, i - 1)
    start = i + 1
  end
  return words
end
local function reverse_words(text)
  local words = split(text, " ")
  local n = #words
  for i = 1, n // 2 do words[i], words[n - i + 1] = words[n - i + 1], words[i] end
  local combine = ""
  for _, w in ipairs(words) do combine = combine .. w .. " " end
  return combine
end
local function is_palindrome(w) return w == w:reverse() end
local base = "level radar the quick brown fox jumps over a lazy dog noon civic refer kayak "
local text = string.rep(base, 100)
local count, total = 0, 0
local enc
for _ = 1, 300 do
  enc = shift_text(text, 3)
  local dec = shift_text(enc, 23)
  if dec == text then count = count + 1 end
  local rev = reverse_words(dec)
  for _, w in ipairs(split(rev, " ")) do
    if #w > 0 and is_palindrome(w) then total = total + 1 end
  end
end
print(count .. " " .. total .. " " .. #enc)
