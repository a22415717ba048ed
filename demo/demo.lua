-- What a game does with the clipboard: put text on it, read it back.
local clipboard = require "plugin.vellum"

local text = "Hello from plugin.vellum\r\nsecond line"
print(("SetText(%q) -> %s"):format(text, tostring(clipboard.SetText(text))))

local ok, back = clipboard.GetText()
if ok then
  print(("GetText() -> true, %q"):format(back))
else
  print("GetText() -> false (the clipboard holds no text)")
end

print(("SetText(42) -> %s"):format(tostring(clipboard.SetText(42))))
local ok42, back42 = clipboard.GetText()
print(("GetText() -> %s, %q"):format(tostring(ok42), back42))
