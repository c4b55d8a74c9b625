-- Method-cache-heavy: one send site that meets four receiver classes in turn
-- (a ring of four objects of different classes), 4,000,000 sends.
-- Same work as poly.st and poly.py.
local function class(v)
  local c = {}
  c.__index = c
  c.value = function(self) return v end
  c.new = function() return setmetatable({}, c) end
  return c
end
local A, B, C, D = class(1), class(2), class(3), class(4)
local a, b, c, d = A.new(), B.new(), C.new(), D.new()
a.next, b.next, c.next, d.next = b, c, d, a
local o, sum = a, 0
for _ = 1, 4000000 do
  sum = sum + o:value()
  o = o.next
end
os.exit(sum == 10000000 and 0 or 1)
