-- A queue simulation: customers as tables moving through a queue.
local seed = 29
local function rnd(n)
  seed = (seed * 75 + 74) % 65537
  return seed % n
end
local queue, head, tail = {}, 1, 0
local served, waited, clock, busy_until, next_id = 0, 0, 0, 0, 0
for _ = 1, 400000 do
  clock = clock + 1
  if rnd(10) < 3 then
    next_id = next_id + 1
    tail = tail + 1
    queue[tail] = {id = next_id, arrived = clock, needs = 1 + rnd(5)}
  end
  if clock >= busy_until and head <= tail then
    local c = queue[head]
    queue[head] = nil
    head = head + 1
    waited = waited + clock - c.arrived
    busy_until = clock + c.needs
    served = served + 1
  end
end
print(served .. " " .. waited .. " " .. (tail - head + 1))
