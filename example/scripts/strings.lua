-- Text shown to the player.
Strings = {
  hello = "Ni hao",
}
