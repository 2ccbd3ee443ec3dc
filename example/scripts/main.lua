Menu.show()
print(greet("player"))