-- Block-heavy: a one-argument closure that reads an outer variable (an
-- upvalue), called 5,000,000 times from a loop, as in blocks.st.
local step = 3
local add = function(x) return x + step end
local sum = 0
for _ = 1, 5000000 do sum = add(sum) end
os.exit(sum == 15000000 and 0 or 1)
