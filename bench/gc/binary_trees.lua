-- Allocation- and collection-heavy: binary trees of depth 4 to 16 built and
-- checked, with a long-lived tree of depth 16 alive throughout, as in
-- binary_trees.st (and binary_trees.py). Nodes are objects of two fields.
local function bottomUp(depth)
  if depth > 0 then
    return {bottomUp(depth - 1), bottomUp(depth - 1)}
  end
  return {false, false}
end

local function check(node)
  if not node[1] then return 1 end
  return 1 + check(node[1]) + check(node[2])
end

local maxDepth = 16
if check(bottomUp(maxDepth + 1)) ~= (1 << (maxDepth + 2)) - 1 then os.exit(1) end
local longLived = bottomUp(maxDepth)
for depth = 4, maxDepth, 2 do
  local iterations = 1 << (maxDepth - depth + 4)
  local total = 0
  for _ = 1, iterations do total = total + check(bottomUp(depth)) end
  if total ~= iterations * ((1 << (depth + 1)) - 1) then os.exit(2) end
end
os.exit(check(longLived) == (1 << (maxDepth + 1)) - 1 and 0 or 3)
