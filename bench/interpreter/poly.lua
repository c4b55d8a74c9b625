-- Method-cache-heavy: one send site that meets four receiver classes in turn,
-- 4,000,000 times, as in poly.st (and poly.py): two method calls per step,
-- #value (answering a constant) and #next (answering the next receiver).
local function class(v)
  local c = {}
  c.__index = c
  c.value = function(self) return v end
  c.next = function(self) return self.following end
  c.new = function() return setmetatable({}, c) end
  return c
end
local A, B, C, D = class(11), class(12), class(13), class(14)
local a, b, c, d = A.new(), B.new(), C.new(), D.new()
a.following, b.following, c.following, d.following = b, c, d, a
local o, sum = a, 0
for _ = 1, 4000000 do
  sum = sum + o:value()
  o = o:next()
end
os.exit(sum == 50000000 and 0 or 1)
