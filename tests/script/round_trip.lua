-- What SetText puts on the clipboard, GetText reads back.
local check = dofile(arg[0]:match("^(.*[/\\])") .. "check.lua")
local clipboard = require "plugin.vellum"

local cases = {
  { value = "Level code: 7F-22", text = "Level code: 7F-22" },
  { value = 42, text = "42" },  -- a number goes as Lua's text for it
}

for _, case in ipairs(cases) do
  local what = ("SetText(%s)"):format(tostring(case.value))
  local set = check.results(clipboard.SetText(case.value))
  check.equal(set.n, 1, what .. ": number of results")
  check.equal(set[1], true, what)
  local got = check.results(clipboard.GetText())
  check.equal(got.n, 2, what .. ", then GetText: number of results")
  check.equal(got[1], true, what .. ", then GetText")
  check.equal(got[2], case.text, what .. ", then GetText: the text")
end
