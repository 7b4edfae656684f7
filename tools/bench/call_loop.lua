-- 1,000,000 calls of a function with two arguments and a result.
local function add(a, b)
  return a + b
end
local i = 0
local sum = 0
while i < 1000000 do
  sum = add(sum, i % 3)
  i = i + 1
end
print(sum)
