-- Each opening makes a table of its own, and every one of them works.
-- arg[1]: the Windows path of plugin.vellum.dll.
local check = dofile(arg[0]:match("^(.*[/\\])") .. "check.lua")

local open_first = assert(package.loadlib(arg[1], "luaopen_plugin_vellum"))
local open_second = assert(package.loadlib(arg[1], "luaopen_plugin_vellum"))
local tables = { open_first(), open_second(), require "plugin.vellum", open_first() }

for i = 1, #tables do
  check.module_table(tables[i], "opening " .. i)
  for j = i + 1, #tables do
    check.that(tables[i] ~= tables[j], ("openings %d and %d gave the same table"):format(i, j))
  end
end

-- They share the one clipboard: what one table writes, every table reads.
for i, writer in ipairs(tables) do
  local text = "written through opening " .. i
  check.equal(writer.SetText(text), true, "SetText through opening " .. i)
  for j, reader in ipairs(tables) do
    local ok, back = reader.GetText()
    check.equal(ok, true, ("GetText through opening %d after writing through %d"):format(j, i))
    check.equal(back, text, ("text read through opening %d"):format(j))
  end
end
