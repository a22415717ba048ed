-- One of several processes that use the clipboard at the same time: it
-- alternates SetText with its own text and GetText, and checks that every
-- call gives one of the results the module may give and closes the clipboard
-- behind it. Under contention most calls rightly give false, but a working
-- module lets every process place its text and read a writer's whole text at
-- least once; a process that never does fails with its counts.
--
--   vellum-host --test-hooks clipboard_race.lua INDEX CALLS WRITERS

local index, calls, writers = tonumber(arg[1]), tonumber(arg[2]), tonumber(arg[3])
local clipboard = require "plugin.vellum"

-- Each writer's text differs from the others in length and bytes, so a text
-- cut short or mixed from two writers matches none of them.
local function text_of(writer)
  return ("writer %d\r\n"):format(writer)
      .. string.rep(string.char(0x80 + writer) .. "vellum\n", 150 * writer)
end

local writer_of = {}
for writer = 1, writers do writer_of[text_of(writer)] = writer end
local mine = text_of(index)

local function pack(...) return select("#", ...), {...} end

-- Another process can't see a clipboard that this one left open (Wine lets
-- owner-less opens of two processes overlap, and frees a dead process's
-- clipboard), but this thread can: only the holder's close succeeds.
local function expect_closed(name, call)
  if testhost.closeclipboard() then
    error(("%s left the clipboard open (call %d)"):format(name, call))
  end
end

local set_true, set_false, read, read_false, read_own = 0, 0, 0, 0, 0
for call = 1, calls do
  if call % 2 == 1 then
    local n, results = pack(clipboard.SetText(mine))
    expect_closed("SetText", call)
    if n ~= 1 or type(results[1]) ~= "boolean" then
      error(("SetText gave %d results, the first %s"):format(n, tostring(results[1])))
    end
    if results[1] then set_true = set_true + 1 else set_false = set_false + 1 end
  else
    local n, results = pack(clipboard.GetText())
    expect_closed("GetText", call)
    if n == 2 and results[1] == true and type(results[2]) == "string" then
      local writer = writer_of[results[2]]
      if not writer then
        error(("GetText gave %d bytes that no writer set"):format(#results[2]))
      end
      read = read + 1
      if writer == index then read_own = read_own + 1 end
    elseif n == 1 and results[1] == false then
      read_false = read_false + 1
    else
      error(("GetText gave %d results: %s, %s"):format(n, tostring(results[1]), tostring(results[2])))
    end
  end
end

local counts = ("writer %d: SetText true %d, false %d; GetText a writer's text %d (its own %d), false %d")
    :format(index, set_true, set_false, read, read_own, read_false)
print(counts)
if set_true == 0 then error("SetText never placed the text: " .. counts) end
if read == 0 then error("GetText never returned a writer's text: " .. counts) end
