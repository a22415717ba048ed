// Bad input and memory failure, swept over: plugin.vellum.dll as shipped,
// loaded into a host state, against arguments of every Lua type, random bytes,
// clipboard contents that other programs place, and a refused allocation at
// every point where a call allocates.

#include "clipboard_probe.h"
#include "module_fixture.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

extern "C" {
#include "lauxlib.h"
}

namespace {

using vellum_test::Outcome;
using vellum_test::PushArguments;
using vellum_test::Value;
namespace board = vellum_test::board;

// ---- what a call gave ---------------------------------------------------------

::testing::AssertionResult GaveFalse(const Outcome &outcome) {
  if (outcome.status == 0 && outcome.values.size() == 1 && outcome.values[0].type == LUA_TBOOLEAN &&
      !outcome.values[0].boolean)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "expected false alone, got " << outcome;
}

::testing::AssertionResult GaveTrue(const Outcome &outcome) {
  if (outcome.status == 0 && outcome.values.size() == 1 && outcome.values[0].type == LUA_TBOOLEAN &&
      outcome.values[0].boolean)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "expected true alone, got " << outcome;
}

::testing::AssertionResult GaveText(const Outcome &outcome, const std::string &text) {
  if (outcome.status == 0 && outcome.values.size() == 2 && outcome.values[0].type == LUA_TBOOLEAN &&
      outcome.values[0].boolean && outcome.values[1].type == LUA_TSTRING && outcome.values[1].string == text)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "expected true and " << Value::of(text) << ", got " << outcome;
}

::testing::AssertionResult GaveMemoryError(const Outcome &outcome) {
  if (outcome.status == LUA_ERRMEM && outcome.error == "not enough memory")
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "expected Lua's memory error, got " << outcome;
}

::testing::AssertionResult ClipboardIsFree() {
  if (probe::clipboard_opens_for_window()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "another window cannot open the clipboard";
}

// ---- the clipboard, as another program sets it --------------------------------

std::string with_nul(const std::string &text) { return std::string(text.c_str(), text.size() + 1); }

std::string utf16_bytes(const std::wstring &text) {
  return std::string(reinterpret_cast<const char *>(text.c_str()), (text.size() + 1) * sizeof(wchar_t));
}

// ---- a host state with the module open ----------------------------------------

class Sweep : public vellum_test::ModuleTest {
 protected:
  Outcome call(const char *function, const PushArguments &push = {}, long refuse = 0) {
    return lua_->call(function, push, refuse);
  }

  Outcome set_text(const std::string &text) {
    return call("SetText", [&](lua_State *L) {
      lua_pushlstring(L, text.data(), text.size());
      return 1;
    });
  }

  // Pushes what a Lua chunk returns (for values only Lua makes).
  static int push_from_lua(lua_State *L, const char *chunk) {
    const int top = lua_gettop(L);
    if (luaL_dostring(L, chunk) != 0) {
      ADD_FAILURE() << chunk << ": " << lua_tostring(L, -1);
      lua_settop(L, top);
      return 0;
    }
    return lua_gettop(L) - top;
  }
};

// ---- SetText: arguments of every type -----------------------------------------

using SetTextArguments = Sweep;

TEST_F(SetTextArguments, ValuesThatAreNotTextGiveFalseAndLeaveTheClipboardEmpty) {
  const struct {
    const char *name;
    PushArguments push;
  } cases[] = {
      {"no argument", [](lua_State *) { return 0; }},
      {"nil", [](lua_State *L) { lua_pushnil(L); return 1; }},
      {"false", [](lua_State *L) { lua_pushboolean(L, 0); return 1; }},
      {"true", [](lua_State *L) { lua_pushboolean(L, 1); return 1; }},
      {"an empty table", [](lua_State *L) { lua_newtable(L); return 1; }},
      // A length that is not a string's: the block is sized, then refused.
      {"a table with a length", [](lua_State *L) { return push_from_lua(L, "return {1, 2, 3}"); }},
      {"a table that converts with __tostring",
       [](lua_State *L) {
         return push_from_lua(L, "return setmetatable({}, {__tostring = function() return 'text' end})");
       }},
      {"a Lua function", [](lua_State *L) { return push_from_lua(L, "return function() end"); }},
      {"a C function", [](lua_State *L) { lua_getglobal(L, "print"); return 1; }},
      {"a coroutine", [](lua_State *L) { return push_from_lua(L, "return coroutine.create(function() end)"); }},
      {"newproxy(true)", [](lua_State *L) { return push_from_lua(L, "return newproxy(true)"); }},
      {"io.stdout", [](lua_State *L) { return push_from_lua(L, "return io.stdout"); }},
      {"a full userdata of 100 bytes", [](lua_State *L) { lua_newuserdata(L, 100); return 1; }},
      {"a light userdata", [](lua_State *L) { lua_pushlightuserdata(L, L); return 1; }},
      {"nil before a string", [](lua_State *L) { lua_pushnil(L); lua_pushstring(L, "later"); return 2; }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(GaveTrue(set_text("before")));
    EXPECT_TRUE(GaveFalse(call("SetText", c.push)));
    EXPECT_TRUE(ClipboardIsFree());
    // The clipboard was emptied before the argument was looked at.
    EXPECT_TRUE(GaveFalse(call("GetText")));
  }
}

TEST_F(SetTextArguments, StringsAndNumbersAreTakenAsLuaText) {
  const struct {
    const char *name;
    PushArguments push;
    std::string expected;  // as GetText gives it back
  } cases[] = {
      {"an empty string", [](lua_State *L) { lua_pushliteral(L, ""); return 1; }, ""},
      {"a string", [](lua_State *L) { lua_pushliteral(L, "Level code: 7F-22"); return 1; }, "Level code: 7F-22"},
      {"an integer", [](lua_State *L) { lua_pushnumber(L, 42); return 1; }, "42"},
      {"a negative fraction", [](lua_State *L) { lua_pushnumber(L, -0.5); return 1; }, "-0.5"},
      {"a number past 14 digits", [](lua_State *L) { lua_pushnumber(L, 9007199254740993.0); return 1; },
       "9.007199254741e+15"},
      {"a huge number", [](lua_State *L) { lua_pushnumber(L, 1e300); return 1; }, "1e+300"},
      {"a string with more arguments", [](lua_State *L) {
         lua_pushliteral(L, "first");
         lua_pushnumber(L, 2);
         lua_newtable(L);
         return 3;
       }, "first"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(GaveTrue(call("SetText", c.push)));
    EXPECT_TRUE(ClipboardIsFree());
    EXPECT_TRUE(GaveText(call("GetText"), c.expected));
  }
}

// ---- SetText and GetText: random bytes of every length ------------------------

using RandomText = Sweep;

TEST_F(RandomText, EveryLengthUpTo300ComesBackUpToItsFirstNul) {
  std::mt19937 random(20240611);
  std::uniform_int_distribution<int> byte(0, 255);
  int with_nul = 0;
  for (size_t length = 0; length <= 300; ++length) {
    SCOPED_TRACE("length " + std::to_string(length));
    std::string text(length, '\0');
    for (char &c : text) c = static_cast<char>(byte(random));
    const std::string readable = text.substr(0, text.find('\0'));
    with_nul += readable.size() < text.size();

    ASSERT_TRUE(GaveTrue(set_text(text)));
    EXPECT_TRUE(ClipboardIsFree());
    ASSERT_TRUE(GaveText(call("GetText"), readable));
    EXPECT_TRUE(ClipboardIsFree());
  }
  EXPECT_GT(with_nul, 20);  // the seed gives both kinds
}

// ---- GetText over what other programs place -----------------------------------

using ForeignContents = Sweep;

TEST_F(ForeignContents, GetTextReadsOnlyEightBitText) {
  const UINT private_format = RegisterClipboardFormatA("Vellum test private format");
  ASSERT_NE(private_format, 0u);
  BITMAPINFOHEADER dib{};
  dib.biSize = sizeof dib;
  dib.biWidth = 2;
  dib.biHeight = 2;
  dib.biPlanes = 1;
  dib.biBitCount = 32;
  dib.biCompression = BI_RGB;
  const std::string dib_bytes = std::string(reinterpret_cast<const char *>(&dib), sizeof dib) +
                                std::string(16, '\x7f');
  char block_with_tail[32];
  std::memset(block_with_tail, 'x', sizeof block_with_tail);
  std::memcpy(block_with_tail, "short", 6);

  const struct {
    const char *name;
    board::Blocks formats;
    bool gives_text;
    std::string expected;
    bool may_be_refused = false;
  } cases[] = {
      {"nothing", {}, false, ""},
      {"a private format alone", {{private_format, "not for text readers"}}, false, ""},
      {"a device-independent bitmap alone", {{CF_DIB, dib_bytes}}, false, ""},
      // Wine's clipboard refuses a block of no bytes and then holds no
      // CF_TEXT; where it is taken, it can't be locked. False either way.
      {"a CF_TEXT block of no bytes", {{CF_TEXT, ""}}, false, "", true},
      {"a CF_TEXT block that goes on past its NUL",
       {{CF_TEXT, std::string(block_with_tail, sizeof block_with_tail)}}, true, "short"},
      {"CF_TEXT beside other formats",
       {{private_format, "private"}, {CF_TEXT, with_nul("eight-bit\r\nline")}, {CF_DIB, dib_bytes}},
       true, "eight-bit\r\nline"},
      // The system makes CF_TEXT from CF_UNICODETEXT on request.
      {"CF_UNICODETEXT alone", {{CF_UNICODETEXT, utf16_bytes(L"wide text\r\nsecond line")}}, true,
       "wide text\r\nsecond line"},
      // When both are there, CF_TEXT is what the program placed, not a conversion.
      {"CF_UNICODETEXT and a different CF_TEXT",
       {{CF_UNICODETEXT, utf16_bytes(L"the wide one")}, {CF_TEXT, with_nul("the narrow one")}}, true,
       "the narrow one"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(board::placed(c.formats) || c.may_be_refused);
    const Outcome outcome = call("GetText");
    if (c.gives_text) EXPECT_TRUE(GaveText(outcome, c.expected));
    else EXPECT_TRUE(GaveFalse(outcome));
    EXPECT_TRUE(ClipboardIsFree());
  }
}

// Text outside ASCII in CF_UNICODETEXT alone comes back converted to the
// system's code page, as the system converts it for any CF_TEXT reader.
TEST_F(ForeignContents, UnicodeTextComesBackInTheSystemCodePage) {
  const std::wstring wide = L"caf\u00e9 \u00fcber \u00a3 5";
  const int size = WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
  ASSERT_GT(size, 0);
  std::string narrow(size - 1, '\0');
  WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, &narrow[0], size, nullptr, nullptr);

  ASSERT_TRUE(board::placed({{CF_UNICODETEXT, utf16_bytes(wide)}}));
  EXPECT_TRUE(GaveText(call("GetText"), narrow)) << "code page " << GetACP();
  EXPECT_TRUE(ClipboardIsFree());
}

// ---- Lua's memory error inside a call -----------------------------------------
//
// The module sets no handler: when Lua cannot allocate, the error reaches the
// caller while the clipboard is still open on this thread, and the thread's
// next call opens it again and closes it.

using MemoryFailure = Sweep;

// `attempt(k)` calls the module with the k-th allocation inside the call
// refused, for k = 1, 2, ... until a call completes with none refused, which
// `completed` checks; after each refused one `recover(k)` makes the next
// call. Returns the number of allocations that a call makes.
long sweep(const std::function<Outcome(long)> &attempt,
           const std::function<void(long, const Outcome &)> &completed,
           const std::function<void(long)> &recover) {
  for (long k = 1; k <= 100; ++k) {
    SCOPED_TRACE("allocation " + std::to_string(k) + " refused");
    const Outcome outcome = attempt(k);
    if (!outcome.refused_allocation) {
      completed(k, outcome);
      ::testing::Test::RecordProperty("allocations", static_cast<int>(k - 1));
      return k - 1;
    }
    EXPECT_TRUE(GaveMemoryError(outcome));
    EXPECT_FALSE(probe::clipboard_opens_for_window()) << "the failed call's clipboard is still open";
    recover(k);
    EXPECT_TRUE(ClipboardIsFree());
    if (::testing::Test::HasFatalFailure()) break;
  }
  ADD_FAILURE() << "calls kept allocating";
  return -1;
}

TEST_F(MemoryFailure, GetTextGivesLuasErrorOrTheText) {
  // A new text for every attempt: one already in the state costs nothing.
  auto text_for = [](long k) { return "clipboard text for attempt " + std::to_string(k) + " of the sweep"; };
  const long allocations = sweep(
      [&](long k) {
        EXPECT_TRUE(board::placed({{CF_TEXT, with_nul(text_for(k))}}));
        return call("GetText", {}, k);
      },
      [&](long k, const Outcome &outcome) {
        EXPECT_TRUE(GaveText(outcome, text_for(k)));
        EXPECT_TRUE(ClipboardIsFree());
      },
      [&](long k) { EXPECT_TRUE(GaveText(call("GetText"), text_for(k))); });
  EXPECT_GE(allocations, 1);  // the string
}

TEST_F(MemoryFailure, SetTextWithAStringAllocatesNothingInLua) {
  const long allocations = sweep(
      [&](long k) {
        const std::string text = "a string argument, attempt " + std::to_string(k);
        return call("SetText", [&](lua_State *L) {
          lua_pushlstring(L, text.data(), text.size());
          return 1;
        }, k);
      },
      [&](long k, const Outcome &outcome) {
        EXPECT_TRUE(GaveTrue(outcome));
        EXPECT_TRUE(ClipboardIsFree());
        EXPECT_TRUE(GaveText(call("GetText"), "a string argument, attempt " + std::to_string(k)));
      },
      [&](long) { EXPECT_TRUE(GaveTrue(set_text("after the failure"))); });
  EXPECT_EQ(allocations, 0);
}

TEST_F(MemoryFailure, SetTextWithANumberGivesLuasErrorOrTrue) {
  // A new number for every attempt, so that its text is not yet in the state.
  auto number_for = [](long k) { return 7000000.125 + k; };
  auto text_for = [](long k) { return std::to_string(7000000 + k) + ".125"; };
  const long allocations = sweep(
      [&](long k) {
        return call("SetText", [&](lua_State *L) {
          lua_pushnumber(L, number_for(k));
          return 1;
        }, k);
      },
      [&](long k, const Outcome &outcome) {
        EXPECT_TRUE(GaveTrue(outcome));
        EXPECT_TRUE(ClipboardIsFree());
        EXPECT_TRUE(GaveText(call("GetText"), text_for(k)));
      },
      [&](long k) {
        // The failed call had emptied the clipboard; the next call works.
        EXPECT_TRUE(GaveFalse(call("GetText")));
        EXPECT_TRUE(GaveTrue(call("SetText", [&](lua_State *L) {
          lua_pushnumber(L, number_for(k) + 0.5);
          return 1;
        })));
        EXPECT_TRUE(GaveText(call("GetText"), std::to_string(7000000 + k) + ".625"));
      });
  EXPECT_GE(allocations, 1);  // the number's text
}

}  // namespace
