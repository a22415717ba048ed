-- Opening the module, by require or through the opening function, leaves the
-- global table as it was.
-- arg[1]: the Windows path of plugin.vellum.dll.
local check = dofile(arg[0]:match("^(.*[/\\])") .. "check.lua")

local globals = check.snapshot(_G)
require "plugin.vellum"
check.same_contents(globals, _G, "globals after require")

local open = assert(package.loadlib(arg[1], "luaopen_plugin_vellum"))
open("plugin.vellum")
check.same_contents(globals, _G, "globals after calling the opening function")
check.equal(rawget(_G, "plugin"), nil, "global plugin")
