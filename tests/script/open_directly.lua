-- The opening function, as package.loadlib gives it: whatever it is given, it
-- returns the module table alone and leaves package.loaded alone.
-- arg[1]: the Windows path of plugin.vellum.dll.
local check = dofile(arg[0]:match("^(.*[/\\])") .. "check.lua")

local open, message = package.loadlib(arg[1], "luaopen_plugin_vellum")
check.that(open, "loadlib: " .. tostring(message))
check.equal(debug.getinfo(open, "S").what, "C", "the opening function's kind")

local argument_lists = {
  { name = "no arguments", n = 0 },
  { name = "nil", n = 1, nil },
  { name = "the module name", n = 1, "plugin.vellum" },
  { name = "nils", n = 3, nil, nil, nil },
  { name = "mixed values", n = 7, 42, "text", true, {}, print, nil, 2.5 },
}

for _, arguments in ipairs(argument_lists) do
  local loaded = check.snapshot(package.loaded)
  local results = check.results(open(unpack(arguments, 1, arguments.n)))
  check.equal(results.n, 1, arguments.name .. ": number of results")
  check.module_table(results[1], arguments.name)
  check.same_contents(loaded, package.loaded, arguments.name .. ": package.loaded")
end
