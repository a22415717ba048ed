-- The module table has GetText and SetText and nothing else, however it is opened.
-- arg[1]: the Windows path of plugin.vellum.dll.
local check = dofile(arg[0]:match("^(.*[/\\])") .. "check.lua")

local open = assert(package.loadlib(arg[1], "luaopen_plugin_vellum"))
local openings = {
  { "require", require "plugin.vellum" },
  { "the opening function", open() },
}

-- Keys are case-sensitive: these name nothing.
local other_cases = { "gettext", "GETTEXT", "getText", "Gettext", "settext", "SETTEXT", "setText", "Settext" }

for _, opening in ipairs(openings) do
  local how, clipboard = opening[1], opening[2]
  check.module_table(clipboard, how)
  for _, key in ipairs(other_cases) do
    check.equal(clipboard[key], nil, how .. ": " .. key)
  end
end
