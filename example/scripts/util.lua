-- Small helpers shared by every script.
function clamp(x, lo, hi)
  if x < lo then return lo end
  if x > hi then return hi end
  return x
end

function greet(name)
  return Strings.hello .. ", " .. name
end
