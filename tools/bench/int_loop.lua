-- A tight integer loop: 5,000,000 additions and compares.
local i = 0
local sum = 0
while i < 5000000 do
  sum = sum + (i % 7)
  i = i + 1
end
print(sum)
