-- Assertions shared by the script tests. A failed check raises an error, which
-- makes vellum-host print it and exit non-zero, and so fails the test.
--   local check = dofile(arg[0]:match("^(.*[/\\])") .. "check.lua")

local check = {}

local function show(value)
  if type(value) == "string" then return ("%q"):format(value) end
  return tostring(value)
end

function check.that(condition, what)
  if not condition then error(what, 2) end
end

function check.equal(actual, expected, what)
  if actual ~= expected then
    error(("%s: expected %s, got %s"):format(what, show(expected), show(actual)), 2)
  end
end

-- All results of a call, nils included: results.n says how many.
function check.results(...)
  return { n = select("#", ...), ... }
end

-- A shallow copy, to compare a table's contents before and after.
function check.snapshot(t)
  local copy = {}
  for key, value in pairs(t) do copy[key] = value end
  return copy
end

-- Same keys, each with the same value (tables compared by identity).
function check.same_contents(before, after, what)
  for key, value in pairs(before) do
    if rawget(after, key) ~= value then
      error(("%s: %s was %s, is %s"):format(what, show(key), show(value), show(rawget(after, key))), 2)
    end
  end
  for key in pairs(after) do
    if rawget(before, key) == nil then error(("%s: new key %s"):format(what, show(key)), 2) end
  end
end

local FUNCTION_NAMES = { "GetText", "SetText" }

-- A table as opening plugin.vellum makes it: exactly GetText and SetText, C
-- functions without upvalues, and no metatable.
function check.module_table(t, what)
  if type(t) ~= "table" then error(("%s: a %s, not a table"):format(what, type(t)), 2) end
  if debug.getmetatable(t) ~= nil then error(what .. ": has a metatable", 2) end
  local count = 0
  for _ in pairs(t) do count = count + 1 end
  if count ~= #FUNCTION_NAMES then error(("%s: %d keys, not %d"):format(what, count, #FUNCTION_NAMES), 2) end
  for _, name in ipairs(FUNCTION_NAMES) do
    local f = rawget(t, name)
    if type(f) ~= "function" then error(("%s: %s is a %s"):format(what, name, type(f)), 2) end
    local info = debug.getinfo(f, "Su")
    if info.what ~= "C" then error(("%s: %s is not a C function"):format(what, name), 2) end
    if info.nups ~= 0 then error(("%s: %s has %d upvalues"):format(what, name, info.nups), 2) end
  end
end

return check
