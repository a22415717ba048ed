-- require "plugin.vellum" gives the module table and keeps it in package.loaded.
local check = dofile(arg[0]:match("^(.*[/\\])") .. "check.lua")

local results = check.results(require "plugin.vellum")
check.equal(results.n, 1, "values returned by require")
local clipboard = results[1]
check.module_table(clipboard, "require's result")
check.equal(package.loaded["plugin.vellum"], clipboard, "package.loaded entry")
check.equal(require "plugin.vellum", clipboard, "a second require")
