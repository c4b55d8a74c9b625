-- Allocation-heavy with few survivors: 10,000,000 small arrays made in a
-- loop, the last 64 kept in a ring, as in alloc_loop.st (and alloc_loop.py).
local ring = {}
for i = 1, 10000000 do
  local item = {i, false, false, false}
  ring[i % 64 + 1] = item
end
for k = 1, 64 do
  local v = ring[k][1]
  if v % 64 + 1 ~= k then os.exit(1) end
  if v <= 10000000 - 64 then os.exit(2) end
end
os.exit(0)
