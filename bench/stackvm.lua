-- Stack language: source text cut into tokens, labels resolved, run by a
-- loop over the token array dispatching on strings.

-- Each program sums a function of its counter from N down to 1, then emits the sum.
local sources = {
  "0 N L1: dup jz E1 swap over dup * 13 % + swap 1 - jmp L1 E1: drop emit",
  "1 N L2: dup jz E2 swap over 3 * 7 + 1000 % + 9973 % swap 1 - jmp L2 E2: drop emit",
  "0 N L3: dup jz E3 dup 2 % jz S3 swap over + swap jmp N3 S3: swap 1 + swap N3: 1 - jmp L3 E3: drop emit",
}

local function compile(text, n)
  local code, labels = {}, {}
  for tok in text:gmatch("%S+") do
    if tok == "N" then
      code[#code + 1] = n
    elseif tok:sub(-1) == ":" then
      labels[tok:sub(1, -2)] = #code + 1
    elseif tok:match("^%d") then
      code[#code + 1] = tonumber(tok)
    else
      code[#code + 1] = tok
    end
  end
  -- Jump targets become the places of their labels.
  local i = 1
  while i <= #code do
    if code[i] == "jmp" or code[i] == "jz" then
      i = i + 1
      code[i] = labels[code[i]]
    end
    i = i + 1
  end
  return code
end

local function run(code)
  local stack, sp = {}, 0
  local emitted = 0
  local pc, n = 1, #code
  while pc <= n do
    local tok = code[pc]
    pc = pc + 1
    if math.type(tok) == "integer" then
      sp = sp + 1; stack[sp] = tok
    elseif tok == "+" then
      stack[sp - 1] = stack[sp - 1] + stack[sp]; sp = sp - 1
    elseif tok == "-" then
      stack[sp - 1] = stack[sp - 1] - stack[sp]; sp = sp - 1
    elseif tok == "*" then
      stack[sp - 1] = stack[sp - 1] * stack[sp]; sp = sp - 1
    elseif tok == "%" then
      stack[sp - 1] = stack[sp - 1] % stack[sp]; sp = sp - 1
    elseif tok == "dup" then
      sp = sp + 1; stack[sp] = stack[sp - 1]
    elseif tok == "drop" then
      sp = sp - 1
    elseif tok == "swap" then
      stack[sp], stack[sp - 1] = stack[sp - 1], stack[sp]
    elseif tok == "over" then
      sp = sp + 1; stack[sp] = stack[sp - 2]
    elseif tok == "jmp" then
      pc = code[pc]
    elseif tok == "jz" then
      sp = sp - 1
      if stack[sp + 1] == 0 then pc = code[pc] else pc = pc + 1 end
    elseif tok == "emit" then
      emitted = emitted + stack[sp]; sp = sp - 1
    end
  end
  return emitted
end

local total = 0
for i = 1, 100 do
  for _, src in ipairs(sources) do
    total = total + run(compile(src, 1000 + i * 37))
  end
end
print(total)
