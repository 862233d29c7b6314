-- Nested records built from tables, written out as indented text by a
-- recursive function with an optional depth.

local seed = 3
local function next_random(n)
  seed = (seed * 75 + 74) % 65537
  return seed % n
end

local kinds = {"disk", "cpu", "net", "fan", "psu"}

-- A machine: a record with a name, numbers, a list of tags and a list of
-- parts (records again); KEYS keeps the order its fields were set in.
local function make_part(depth)
  local m = {keys = {}}
  local function set(k, v) m[k] = v; m.keys[#m.keys + 1] = k end
  set("name", kinds[next_random(5) + 1] .. "-" .. next_random(100))
  set("load", next_random(1000))
  set("ok", next_random(7) > 0)
  set("tags", {kinds[next_random(5) + 1], tostring(next_random(50))})
  if depth > 0 then
    local parts = {}
    for _ = 1, 1 + next_random(3) do parts[#parts + 1] = make_part(depth - 1) end
    set("parts", parts)
  end
  return m
end

-- Writes v into out (an array of pieces), each level indented two more spaces.
local function dump(out, v, depth)
  depth = depth or 0
  local pad = string.rep(" ", depth * 2)
  local t = type(v)
  if t == "table" and v.keys then
    for _, k in ipairs(v.keys) do
      local x = v[k]
      out[#out + 1] = pad .. k .. ":"
      if type(x) == "table" then
        out[#out + 1] = "\n"
        dump(out, x, depth + 1)
      else
        out[#out + 1] = " "
        dump(out, x)
      end
    end
  elseif t == "table" then
    for _, x in ipairs(v) do
      if type(x) == "table" then
        out[#out + 1] = pad .. "-\n"
        dump(out, x, depth + 1)
      else
        out[#out + 1] = pad .. "- " .. tostring(x) .. "\n"
      end
    end
  elseif t == "boolean" then
    out[#out + 1] = v and "yes\n" or "no\n"
  else
    out[#out + 1] = tostring(v)
    out[#out + 1] = "\n"
  end
  return out
end

local total = 0
for _ = 1, 750 do
  local machines = {}
  for _ = 1, 20 do machines[#machines + 1] = make_part(3) end
  local text = table.concat(dump({}, machines))
  total = total + #text
end
print(total)
