-- Send-heavy: doubly recursive Fibonacci as a method sent to self, as in
-- fib.st (and fib.py): every call looks the method up through the receiver.
local BenchFib = {}
BenchFib.__index = BenchFib
function BenchFib:fib(n)
  if n < 2 then return n end
  return self:fib(n - 1) + self:fib(n - 2)
end
local r = setmetatable({}, BenchFib):fib(32)
os.exit(r == 2178309 and 0 or 1)
