-- Start scripts/config.lua

Config = {
  language = "zh",
  volume = 0.8,
}


-- End

-- Start scripts/strings.lua

-- Text shown to the player.
Strings = {
  hello = "Ni hao",
}


-- End

-- Start scripts/util.lua

-- Small helpers shared by every script.
function clamp(x, lo, hi)
  if x < lo then return lo end
  if x > hi then return hi end
  return x
end

function greet(name)
  return Strings.hello .. ", " .. name
end


-- End

-- Start scripts/ui/menu.lua

Menu = {}

function Menu.show()
  print("== Main menu ==")
end


-- End

-- Start scripts/main.lua

Menu.show()
print(greet("player") .. " (" .. Config.language .. ")")

-- End

