-- require of a plugin with no DLL fails as Lua's require does, and the message
-- names the file the host looked for.
-- arg[1]: the Windows path of the plugin folder.
local check = dofile(arg[0]:match("^(.*[/\\])") .. "check.lua")

local ok, message = pcall(require, "plugin.absent")
check.equal(ok, false, "require of a module without a DLL")
check.that(message:find("module 'plugin.absent' not found:", 1, true), "unexpected message: " .. message)

-- The host spells the folder its own way (backslashes, its own case).
local function normal(path) return (path:gsub("\\", "/"):lower()) end
local expected = normal(arg[1] .. "/plugin.absent.dll")
check.that(normal(message):find("no plugin '" .. expected .. "'", 1, true),
           "the plugin path is not in the message: " .. message)
check.equal(package.loaded["plugin.absent"], nil, "package.loaded entry")
