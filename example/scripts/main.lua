Menu.show()
print(greet("player") .. " (" .. Config.language .. ")")