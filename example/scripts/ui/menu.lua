Menu = {}

function Menu.show()
  print("== Main menu ==")
end
