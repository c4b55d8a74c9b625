-- Bytecode-heavy: the classic flag sieve over 8190 entries, 300 times.
-- Same work as sieve.st and sieve.py.
local count = 0
local flags = {}
for _ = 1, 300 do
  count = 0
  for i = 1, 8190 do flags[i] = true end
  for i = 2, 8190 do
    if flags[i] then
      local k = i + i
      while k <= 8190 do
        flags[k] = false
        k = k + i
      end
      count = count + 1
    end
  end
end
os.exit(count == 1027 and 0 or 1)
