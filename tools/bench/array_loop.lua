-- An array of 1,000 elements filled and summed 1,000 times.
local a = {}
local sum = 0
for round = 0, 999 do
  for j = 0, 999 do
    a[j] = j + round
  end
  for j = 0, 999 do
    sum = sum + (a[j] % 5)
  end
end
print(sum)
