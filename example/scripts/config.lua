Config = {
  language = "zh",
  volume = 0.8,
}
