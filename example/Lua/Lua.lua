-- Scripts bundled into all_test.lua, in load order.
-- Each one also has an English (.eng) and a European (.eu) edition.
-- Paths are relative to the folder lua_bundle runs in.
local scripts = {
  "scripts/config.lua",     -- settings first: the rest reads them
  "scripts/strings.lua",
  "scripts/util.lua",
  "scripts/ui/menu.lua",    -- CR LF line ends, kept as they are
  "scripts/main.lua",       -- has no final line break
}

return scripts
