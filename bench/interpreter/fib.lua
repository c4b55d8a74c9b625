-- Send-heavy: doubly recursive Fibonacci. Same work as fib.st and fib.py.
local function fib(n)
  if n < 2 then return n end
  return fib(n - 1) + fib(n - 2)
end
local r = fib(32)
os.exit(r == 2178309 and 0 or 1)
