// SetText on the shipped DLL: the block it places, its results, and the order of its calls.

#include "module_fixture.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <ostream>

namespace vellum_test {
namespace {

using hooks::Mode;
using Names = std::vector<std::string>;

// Comparing with a whole vector checks the number of results as well as the value, so an extra nil
// would fail.
const std::vector<Value> true_alone{Value::of(true)};
const std::vector<Value> false_alone{Value::of(false)};

std::vector<Value> true_and(const std::string &text) { return {Value::of(true), Value::of(text)}; }

// Every call of a SetText that places its text, in order.
const Names full_write{"OpenClipboard", "EmptyClipboard", "lua_objlen",       "GlobalAlloc",
                       "lua_tolstring", "GlobalLock",     "memcpy",           "GlobalUnlock",
                       "SetClipboardData", "CloseClipboard", "lua_pushboolean"};

// The counter is an int so that a range ending at 255 can finish; a char would wrap first.
// bytes_from(128, 255) gives 128 bytes.
std::string bytes_from(int first, int last) {
  std::string bytes;
  for (int c = first; c <= last; ++c) bytes += static_cast<char>(c);
  return bytes;
}

// The first logged call named `name`, if any.
const hooks::Call *find_call(const std::string &name) {
  // The returned pointer leads into the live log, so use it before the module makes another call
  // or the log is reset.
  for (const hooks::Call &call : hooks::calls())
    if (call.name == name) return &call;
  return nullptr;
}

// The clipboard's CF_TEXT block starts with `bytes` and a NUL. The block may
// be larger than asked for: Wine and Windows round sizes up.
::testing::AssertionResult holds_text_block(const std::string &bytes) {
  const std::optional<std::string> block = board::block(CF_TEXT);
  if (!block) return ::testing::AssertionFailure() << "the clipboard holds no CF_TEXT block";
  // Appending to a std::string keeps NULs inside `bytes`. For "abc" the expected start is 4 bytes,
  // and an 8-byte block beginning with them passes.
  const std::string expected = bytes + '\0';
  if (block->size() < expected.size())
    return ::testing::AssertionFailure() << "the block has " << block->size() << " bytes, fewer than "
                                         << expected.size();
  if (block->compare(0, expected.size(), expected) != 0)
    return ::testing::AssertionFailure() << "the block starts with " << Value::of(block->substr(0, expected.size()))
                                         << ", not " << Value::of(expected);
  return ::testing::AssertionSuccess();
}

// The logged SetClipboardData call that the clipboard accepted, if any.
std::vector<hooks::Call>::const_iterator accepted_hand_over() {
  const auto &calls = hooks::calls();
  return std::find_if(calls.begin(), calls.end(),
                      [](const hooks::Call &c) { return c.name == "SetClipboardData" && c.result != 0; });
}

// The clipboard took a block, and no call after that names it again.
::testing::AssertionResult handed_over_block_left_alone() {
  const auto &calls = hooks::calls();
  const auto set = accepted_hand_over();
  if (set == calls.end()) return ::testing::AssertionFailure() << "the clipboard took no block";
  const std::intptr_t block = set->args[1];
  for (auto later = set + 1; later != calls.end(); ++later)
    if (std::count(later->args.begin(), later->args.end(), block) != 0)
      return ::testing::AssertionFailure() << later->name << " takes the block the clipboard owns";
  return ::testing::AssertionSuccess();
}

class SetText : public ModuleTest {
 protected:
  // SetText with exactly these bytes, passed in from C++ as the global `text`.
  std::vector<Value> set_text(const std::string &bytes) {
    lua_State *L = lua_->state();
    // The length is passed, so NULs inside the text survive, and no byte needs escaping as it
    // would inside Lua source. The value goes through a global because run clears the stack before
    // it starts.
    lua_pushlstring(L, bytes.data(), bytes.size());
    lua_setglobal(L, "text");
    const Results r = run("return clipboard.SetText(text)");
    // An EXPECT, since ASSERT returns without a value and cannot be used in a function that
    // returns one.
    EXPECT_TRUE(r.ok) << r.error;
    return r.values;
  }

  std::vector<Value> get_text() {
    const Results r = run("return clipboard.GetText()");
    EXPECT_TRUE(r.ok) << r.error;
    return r.values;
  }
};

// The two strings differ only when the text contains a NUL, because reading stops at the first
// one.
struct ByteCase {
  const char *what;
  std::string bytes;      // SetText's argument
  std::string read_back;  // what GetText then returns with true
};

// GoogleTest finds this by the argument's type and prints the short label instead of a dump of the
// struct's bytes.
void PrintTo(const ByteCase &c, std::ostream *out) { *out << c.what; }

class SetTextBytes : public SetText, public ::testing::WithParamInterface<ByteCase> {};

TEST_P(SetTextBytes, PlacesEveryByteAndTheTerminator) {
  const std::string &bytes = GetParam().bytes;
  EXPECT_EQ(set_text(bytes), true_alone);

  // Both lookups are finished before get_text below, whose own calls grow the log and could move
  // the entries these pointers refer to.
  const hooks::Call *alloc = find_call("GlobalAlloc");
  ASSERT_NE(alloc, nullptr);
  EXPECT_EQ(alloc->args, (std::vector<std::intptr_t>{GMEM_MOVEABLE, static_cast<std::intptr_t>(bytes.size() + 1)}));
  const hooks::Call *copy = find_call("memcpy");
  ASSERT_NE(copy, nullptr);
  // Lua keeps a NUL after the last byte of its strings, so one copy of size + 1 brings the
  // terminator along. For the 6 bytes of "nuls inside" that makes 7.
  EXPECT_EQ(copy->args[2], static_cast<std::intptr_t>(bytes.size() + 1));

  EXPECT_TRUE(holds_text_block(bytes));
  // Only the text up to the first NUL comes back: "nuls inside" was placed in full but reads as
  // "a".
  EXPECT_EQ(get_text(), true_and(GetParam().read_back));
}

// The cases cover NULs at every position, bytes above 127 and line endings, none of which may be
// translated: a lone line feed stays one byte. The UTF-8 literal is split before the "e" because a
// hex escape would otherwise take that letter as another digit.
INSTANTIATE_TEST_SUITE_P(
    Bytes, SetTextBytes,
    ::testing::Values(
        ByteCase{"empty", "", ""},
        ByteCase{"plain", "abc", "abc"},
        ByteCase{"nul alone", std::string("\0", 1), ""},
        ByteCase{"nul first", std::string("\0abc", 4), ""},
        ByteCase{"nuls inside", std::string("a\0b\0\0c", 6), "a"},
        ByteCase{"nul last", std::string("abc\0", 4), "abc"},
        ByteCase{"high bytes", bytes_from(128, 255), bytes_from(128, 255)},
        ByteCase{"every byte but nul", bytes_from(1, 255), bytes_from(1, 255)},
        ByteCase{"utf-8", "Gr\xc3\xbc\xc3\x9f" "e, \xe4\xb8\x96\xe7\x95\x8c", "Gr\xc3\xbc\xc3\x9f" "e, \xe4\xb8\x96\xe7\x95\x8c"},
        ByteCase{"lone lf", "one\ntwo\n", "one\ntwo\n"},
        ByteCase{"crlf", "one\r\ntwo\r\n", "one\r\ntwo\r\n"},
        ByteCase{"lone cr", "one\rtwo", "one\rtwo"},
        ByteCase{"blanks kept", " \t padded \t\n", " \t padded \t\n"}),
    [](const ::testing::TestParamInfo<ByteCase> &info) { return case_name(info.param.what); });

TEST_F(SetText, EveryByteAloneRoundTrips) {
  // Runs 255 rounds in one chunk. Byte 0 is left out because it would read back as an empty
  // string. On a mismatch the chunk returns the failing function's name and the byte, which the
  // message below prints.
  const Results r = run(R"(
    for b = 1, 255 do
      local s = string.char(b)
      if clipboard.SetText(s) ~= true then return 'SetText', b end
      local ok, got = clipboard.GetText()
      if not ok or got ~= s then return 'GetText', b end
    end
    return 'all')");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.values, (std::vector<Value>{Value::of("all")})) << "fails at byte " << r.values.back().number;
}

TEST_F(SetText, WritesInTheDocumentedOrder) {
  set_text("abc");
  ASSERT_EQ(hooks::call_names(), full_write);
  const auto &calls = hooks::calls();
  const std::intptr_t block = calls[3].result;
  ASSERT_NE(block, 0);
  EXPECT_EQ(calls[0].args, (std::vector<std::intptr_t>{0}));                // no owner window
  EXPECT_EQ(calls[2].args, (std::vector<std::intptr_t>{1}));                // lua_objlen(L, 1)
  EXPECT_EQ(calls[3].args, (std::vector<std::intptr_t>{GMEM_MOVEABLE, 4})); // n + 1, not zero-filled
  EXPECT_EQ(calls[4].args, (std::vector<std::intptr_t>{1, 0}));             // lua_tolstring(L, 1, NULL)
  EXPECT_EQ(calls[5].args, (std::vector<std::intptr_t>{block}));
  lua_getglobal(lua_->state(), "text");
  const auto lua_bytes = reinterpret_cast<std::intptr_t>(lua_tostring(lua_->state(), -1));
  lua_pop(lua_->state(), 1);
  EXPECT_EQ(calls[6].args, (std::vector<std::intptr_t>{calls[5].result, lua_bytes, 4}))
      << "one copy, straight from Lua's string into the locked block";
  EXPECT_EQ(calls[7].args, (std::vector<std::intptr_t>{block}));
  EXPECT_EQ(calls[8].args, (std::vector<std::intptr_t>{CF_TEXT, block}));
  EXPECT_EQ(calls[10].args, (std::vector<std::intptr_t>{1}));
  EXPECT_TRUE(handed_over_block_left_alone());
}

TEST_F(SetText, ReplacesWhatTheClipboardHeldInEveryFormat) {
  // Registering the name gives a format number that is not one of the standard ones, so the second
  // block cannot be mistaken for a kind of text.
  const UINT private_format = RegisterClipboardFormatA("vellum test bytes");
  board::place_blocks({{CF_TEXT, std::string("old text\0", 9)}, {private_format, std::string("\x01\x02", 2)}});
  EXPECT_EQ(set_text("new"), true_alone);
  // SetText places no data in this format, so the block can only have gone through EmptyClipboard.
  EXPECT_EQ(board::block(private_format), std::nullopt);
  EXPECT_TRUE(holds_text_block("new"));
  const Names names = hooks::call_names();
  // One block is enough, since Windows derives the other text formats from CF_TEXT on request.
  EXPECT_EQ(std::count(names.begin(), names.end(), "SetClipboardData"), 1);
}

TEST_F(SetText, SameTextTwiceEmptiesAndRefillsEachTime) {
  board::place(CF_TEXT, std::string("before\0", 7));
  for (int round = 1; round <= 2; ++round) {
    // Each round needs its own log, or the second comparison would see the calls of both. It would
    // also catch a write that is skipped because the text is unchanged.
    hooks::reset();
    EXPECT_EQ(set_text("same"), true_alone) << "round " << round;
    EXPECT_EQ(hooks::call_names(), full_write) << "round " << round;
    EXPECT_TRUE(holds_text_block("same")) << "round " << round;
  }
}

struct NumberCase {
  const char *what;
  const char *lua;       // a Lua expression giving the number
  const char *expected;  // its text, as Lua writes it ("%.14g")
};

void PrintTo(const NumberCase &c, std::ostream *out) { *out << c.lua; }

class SetTextNumbers : public SetText, public ::testing::WithParamInterface<NumberCase> {};

TEST_P(SetTextNumbers, PlacesLuasTextForTheNumber) {
  const std::string chunk = std::string("local x = ") + GetParam().lua + R"(
    local placed = clipboard.SetText(x)
    local read, got = clipboard.GetText()
    return placed, read, got, string.format('%.14g', x), tostring(x), type(x), x == )" + GetParam().lua;
  const Results r = run(chunk);
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_EQ(r.values.size(), 7u);
  const std::string text = GetParam().expected;
  EXPECT_EQ(r.values[0], Value::of(true));
  EXPECT_EQ(r.values[1], Value::of(true));
  EXPECT_EQ(r.values[2], Value::of(text));
  EXPECT_EQ(r.values[3], Value::of(text)) << "Lua's \"%.14g\"";
  EXPECT_EQ(r.values[4], Value::of(text)) << "tostring";
  EXPECT_EQ(r.values[5], Value::of("number")) << "the script's variable is still a number";
  EXPECT_EQ(r.values[6], Value::of(true)) << "and still the same number";

  const hooks::Call *alloc = find_call("GlobalAlloc");
  ASSERT_NE(alloc, nullptr);
  EXPECT_EQ(alloc->args[1], static_cast<std::intptr_t>(text.size() + 1));
}

INSTANTIATE_TEST_SUITE_P(
    Numbers, SetTextNumbers,
    ::testing::Values(NumberCase{"integer", "42", "42"},
                      NumberCase{"negative", "-7", "-7"},
                      NumberCase{"zero", "0", "0"},
                      NumberCase{"tenth", "0.1", "0.1"},
                      NumberCase{"third", "1/3", "0.33333333333333"},
                      NumberCase{"fourteen digits", "2/3 * 1000", "666.66666666667"},
                      NumberCase{"large", "2^53", "9.007199254741e+15"},
                      NumberCase{"tiny", "-1.5e-300", "-1.5e-300"},
                      // The C runtime's text for infinity: Wine's msvcrt
                      // writes "inf" (Windows' own writes "1.#INF").
                      NumberCase{"infinite", "1/0", "inf"}),
    [](const ::testing::TestParamInfo<NumberCase> &info) { return case_name(info.param.what); });

TEST_F(SetText, FurtherArgumentsAreIgnoredAndOneResultComesBack) {
  // select('#', ...) counts the results of the first call, and the second call, being last, passes
  // on everything it returns. Two values in total therefore mean one result from each.
  const Results r = run("return select('#', clipboard.SetText('a', 'b', {})), clipboard.SetText('a', 'b', {})");
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_EQ(r.values.size(), 2u);
  EXPECT_EQ(r.values[0].type, LUA_TNUMBER);
  EXPECT_EQ(r.values[0].number, 1);
  EXPECT_EQ(r.values[1], Value::of(true));
  // Both calls are in the log. Each may look only at stack index 1, the first argument.
  for (const hooks::Call &call : hooks::calls())
    if (call.name == "lua_objlen" || call.name == "lua_tolstring") {
      EXPECT_EQ(call.args[0], 1) << call.name;
    }
  EXPECT_TRUE(holds_text_block("a"));
  EXPECT_EQ(get_text(), true_and("a"));
}

// Called from C++ with values of the caller below its argument: they, and
// the argument's own slot in the caller, stay as they were.
TEST_F(SetText, LeavesTheCallersValuesAsTheyWere) {
  lua_State *L = lua_->state();
  lua_settop(L, 0);
  lua_pushnumber(L, 42);
  lua_pushstring(L, "below");
  lua_getglobal(L, "clipboard");
  lua_getfield(L, -1, "SetText");
  lua_remove(L, -2);
  lua_pushvalue(L, 1);  // the number 42 as the argument
  // Before the call the stack holds 42, "below", the function and a copy of 42. The call replaces
  // the last two with its result, so the top is 3.
  ASSERT_EQ(lua_pcall(L, 1, LUA_MULTRET, 0), 0) << lua_tostring(L, -1);
  ASSERT_EQ(lua_gettop(L), 3);
  EXPECT_EQ(lua_type(L, 1), LUA_TNUMBER);
  // The conversion to text happens in the callee's slot; slot 1, from which the argument was
  // copied, must still be the number.
  EXPECT_EQ(lua_tonumber(L, 1), 42);
  EXPECT_STREQ(lua_tostring(L, 2), "below");
  EXPECT_EQ(lua_type(L, 3), LUA_TBOOLEAN);
  EXPECT_TRUE(lua_toboolean(L, 3));
  lua_settop(L, 0);
  EXPECT_TRUE(holds_text_block("42"));
}

TEST_F(SetText, HeldByAnotherWindowGivesFalseAtOnceAndKeepsTheContents) {
  board::place(CF_TEXT, std::string("theirs\0", 7));
  {
    // The inner block ends the other window's hold before the contents are read below, which needs
    // to open the clipboard itself.
    HeldByAnotherWindow held;
    ASSERT_TRUE(held.holding());
    hooks::reset();
    EXPECT_EQ(set_text("mine"), false_alone);
    // A single OpenClipboard shows that nothing is retried. CloseClipboard is absent because this
    // call never opened the clipboard.
    EXPECT_EQ(hooks::call_names(), (Names{"OpenClipboard", "lua_pushboolean"}));
  }
  EXPECT_EQ(board::block(CF_TEXT), std::string("theirs\0", 7));
}

// What the clipboard holds once the call is over: the earlier text, nothing, or the new text. It
// depends on whether the failure came before or after the clipboard was emptied.
enum class Afterwards { kept, empty, new_text };

// `calls` is the complete expected log, so a step that is left out, added or moved fails the case
// just as a wrong result does.
struct FailureCase {
  const char *what;
  const char *function;
  Mode mode;
  Names calls;
  bool result;
  Afterwards clipboard;
};

void PrintTo(const FailureCase &c, std::ostream *out) { *out << c.what; }

class SetTextFailures : public SetText, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(SetTextFailures, FollowTheFailurePath) {
  const FailureCase &c = GetParam();
  board::place(CF_TEXT, std::string("before\0", 7));
  // The mode affects only calls made by the module; the board functions keep using the real system
  // functions.
  hooks::set_mode(c.function, c.mode);
  const std::vector<Value> results = set_text("new");
  // Copied before the reset, since the checks below still need the arguments and results.
  const std::vector<hooks::Call> calls = hooks::calls();
  const Names names = hooks::call_names();
  hooks::reset();

  EXPECT_EQ(results, c.result ? true_alone : false_alone);
  EXPECT_EQ(names, c.calls);
  ASSERT_FALSE(calls.empty());
  // The last call pushes the result, so its argument must agree with what the script received.
  EXPECT_EQ(calls.back().args, (std::vector<std::intptr_t>{c.result ? 1 : 0}));  // lua_pushboolean

  const auto alloc = std::find_if(calls.begin(), calls.end(), [](const hooks::Call &x) { return x.name == "GlobalAlloc"; });
  const auto freed = std::find_if(calls.begin(), calls.end(), [](const hooks::Call &x) { return x.name == "GlobalFree"; });
  // GlobalFree appears only on paths where a block was allocated but not handed over, and it must
  // get the handle GlobalAlloc returned. No other path may log it, which the comparison of names
  // has already checked.
  if (freed != calls.end()) {
    ASSERT_NE(alloc, calls.end());
    EXPECT_NE(alloc->result, 0);
    EXPECT_EQ(freed->args, (std::vector<std::intptr_t>{alloc->result})) << "frees the block it allocated";
  }

  EXPECT_TRUE(board::free_for_another_window());
  switch (c.clipboard) {
    case Afterwards::kept: EXPECT_EQ(board::block(CF_TEXT), std::string("before\0", 7)); break;
    case Afterwards::empty: EXPECT_EQ(board::block(CF_TEXT), std::nullopt); break;
    case Afterwards::new_text: EXPECT_TRUE(holds_text_block("new")); break;
  }
}

// The clipboard takes the block exactly when SetText answers true, and once
// it has, the module never names the block again.
TEST_P(SetTextFailures, LeaveTheHandedOverBlockAlone) {
  hooks::set_mode(GetParam().function, GetParam().mode);
  if (set_text("new") == true_alone)
    EXPECT_TRUE(handed_over_block_left_alone());
  else
    EXPECT_TRUE(accepted_hand_over() == hooks::calls().end()) << "the clipboard took a block, yet SetText answers false";
}

// A failed open or empty leaves the old text; a failure after EmptyClipboard leaves nothing.
// SetClipboardData uses Mode::fail so that the system does not take the block and GlobalFree is
// right; after a real handover the same free would hit memory the system owns. GlobalUnlock and
// CloseClipboard forward first, so the block and the clipboard are really released, and their
// reported failure must not change the result.
INSTANTIATE_TEST_SUITE_P(
    Platform, SetTextFailures,
    ::testing::Values(
        FailureCase{"OpenClipboard", "OpenClipboard", Mode::fail, {"OpenClipboard", "lua_pushboolean"}, false,
                    Afterwards::kept},
        FailureCase{"EmptyClipboard", "EmptyClipboard", Mode::fail,
                    {"OpenClipboard", "EmptyClipboard", "CloseClipboard", "lua_pushboolean"}, false,
                    Afterwards::kept},
        FailureCase{"GlobalAlloc", "GlobalAlloc", Mode::fail,
                    {"OpenClipboard", "EmptyClipboard", "lua_objlen", "GlobalAlloc", "CloseClipboard",
                     "lua_pushboolean"},
                    false, Afterwards::empty},
        FailureCase{"GlobalLock", "GlobalLock", Mode::fail,
                    {"OpenClipboard", "EmptyClipboard", "lua_objlen", "GlobalAlloc", "lua_tolstring", "GlobalLock",
                     "GlobalFree", "CloseClipboard", "lua_pushboolean"},
                    false, Afterwards::empty},
        FailureCase{"SetClipboardData", "SetClipboardData", Mode::fail,
                    {"OpenClipboard", "EmptyClipboard", "lua_objlen", "GlobalAlloc", "lua_tolstring", "GlobalLock",
                     "memcpy", "GlobalUnlock", "SetClipboardData", "GlobalFree", "CloseClipboard",
                     "lua_pushboolean"},
                    false, Afterwards::empty},
        FailureCase{"GlobalUnlockReportsFailure", "GlobalUnlock", Mode::forward_then_fail, full_write, true,
                    Afterwards::new_text},
        FailureCase{"CloseClipboardReportsFailure", "CloseClipboard", Mode::forward_then_fail, full_write, true,
                    Afterwards::new_text}),
    [](const ::testing::TestParamInfo<FailureCase> &info) { return std::string(info.param.what); });

struct NonTextCase {
  const char *what;
  const char *arguments;  // SetText's arguments, as Lua source
  // The size is computed before the argument turns out not to be text, so even these cases
  // allocate a block.
  SIZE_T block_size;      // lua_objlen of the first one, plus 1
};

void PrintTo(const NonTextCase &c, std::ostream *out) { *out << "SetText(" << c.arguments << ")"; }

class SetTextNonText : public SetText, public ::testing::WithParamInterface<NonTextCase> {};

TEST_P(SetTextNonText, GivesFalseAndLeavesTheClipboardClosedAndEmpty) {
  // Only the address matters. Being static, the variable stays valid while the global `light`
  // refers to it.
  static int light_target;
  lua_pushlightuserdata(lua_->state(), &light_target);
  lua_setglobal(lua_->state(), "light");
  board::place(CF_TEXT, std::string("before\0", 7));

  const Results r = run(std::string("return clipboard.SetText(") + GetParam().arguments + ")");
  ASSERT_TRUE(r.ok) << "a Lua error: " << r.error;
  EXPECT_EQ(r.values, false_alone);
  // The wrong type shows only when lua_tolstring returns null. By then the clipboard is empty and
  // the block allocated, so the block is freed without being locked and the clipboard closed.
  EXPECT_EQ(hooks::call_names(), (Names{"OpenClipboard", "EmptyClipboard", "lua_objlen", "GlobalAlloc",
                                        "lua_tolstring", "GlobalFree", "CloseClipboard", "lua_pushboolean"}));
  const auto &calls = hooks::calls();
  // Guards the indexes below, since the EXPECT above does not stop the test.
  ASSERT_EQ(calls.size(), 8u);
  EXPECT_EQ(calls[3].args, (std::vector<std::intptr_t>{GMEM_MOVEABLE, static_cast<std::intptr_t>(GetParam().block_size)}));
  EXPECT_NE(calls[3].result, 0);
  EXPECT_EQ(calls[5].args, (std::vector<std::intptr_t>{calls[3].result})) << "frees the block it allocated";

  EXPECT_TRUE(board::free_for_another_window());
  EXPECT_EQ(board::block(CF_TEXT), std::nullopt);
}

// The size follows Lua's raw length: 3 + 1 for the table of three, one pointer + 1 for a file, and
// 0 + 1 for nil, booleans, functions and threads. "nil before text" shows that a later string is
// not used instead, and the __tostring case that the metamethod is not consulted.
INSTANTIATE_TEST_SUITE_P(
    Arguments, SetTextNonText,
    ::testing::Values(NonTextCase{"none", "", 1},
                      NonTextCase{"nil", "nil", 1},
                      NonTextCase{"nil before text", "nil, 'text'", 1},
                      NonTextCase{"true", "true", 1},
                      NonTextCase{"false", "false", 1},
                      NonTextCase{"empty table", "{}", 1},
                      NonTextCase{"table of three", "{1, 2, 3}", 4},
                      NonTextCase{"table with tostring", "setmetatable({}, {__tostring = function() return 'x' end})", 1},
                      NonTextCase{"c function", "print", 1},
                      NonTextCase{"lua function", "function() return 'x' end", 1},
                      NonTextCase{"thread", "coroutine.create(function() end)", 1},
                      NonTextCase{"userdata", "newproxy(true)", 1},
                      NonTextCase{"file userdata", "io.stdout", 1 + sizeof(void *)},
                      NonTextCase{"light userdata", "light", 1}),
    [](const ::testing::TestParamInfo<NonTextCase> &info) { return case_name(info.param.what); });

class SetTextBig : public SetText, public ::testing::WithParamInterface<long> {};

TEST_P(SetTextBig, RoundTripsThroughGetText) {
  const long size = GetParam();
  // The pattern is bytes 1 to 255 plus one 'A', 256 bytes in all, so 1 MiB takes 4096 copies. It
  // holds no NUL, which would make GetText stop early.
  const Results r = run("local size = " + std::to_string(size) + R"(
    local bytes = {}
    for b = 1, 255 do bytes[b] = string.char(b) end
    local s = string.rep(table.concat(bytes) .. 'A', size / 256)
    local placed = clipboard.SetText(s)
    local read, got = clipboard.GetText()
    return #s, placed, read, #got, got == s)");
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_EQ(r.values.size(), 5u);
  EXPECT_EQ(r.values[0].number, size);
  EXPECT_EQ(r.values[1], Value::of(true));
  EXPECT_EQ(r.values[2], Value::of(true));
  EXPECT_EQ(r.values[3].number, size);
  // Compared inside Lua, so a mismatch does not print megabytes of text.
  EXPECT_EQ(r.values[4], Value::of(true)) << "GetText gives back other bytes";
  const hooks::Call *alloc = find_call("GlobalAlloc");
  ASSERT_NE(alloc, nullptr);
  // For 1 MiB this is 1048577, the text and its terminator.
  EXPECT_EQ(alloc->args[1], size + 1);
}

INSTANTIATE_TEST_SUITE_P(Sizes, SetTextBig, ::testing::Values(1L << 20, 64L << 20),
                         [](const ::testing::TestParamInfo<long> &info) {
                           // Shifting right by 20 turns bytes into MiB, so the tests are named
                           // 1MiB and 64MiB.
                           return std::to_string(info.param >> 20) + "MiB";
                         });

// Lua's memory error while SetText turns a number into its text passes
// through SetText: the script gets the error, and the clipboard, already
// emptied, stays open on this thread until its next clipboard call.
TEST_F(SetText, MemoryErrorWhileConvertingANumberReachesTheScript) {
  long refusals = 0;
  for (long k = 1; k < 50; ++k) {
    const double number = 123456.789 + k;  // its text is not interned yet
    char text[32];
    std::snprintf(text, sizeof text, "%.14g", number);
    board::place(CF_TEXT, std::string("before\0", 7));
    const Outcome call = lua_->call("SetText", [&](lua_State *L) {
      lua_pushnumber(L, number);
      return 1;
    }, k);

    if (!call.refused_allocation) {  // every allocation of the call succeeded: the normal result
      ASSERT_EQ(call.status, 0) << call;
      EXPECT_EQ(call.values, true_alone);
      EXPECT_EQ(call.calls, full_write);
      EXPECT_TRUE(holds_text_block(text));
      break;
    }
    ++refusals;
    ASSERT_EQ(call.status, LUA_ERRMEM) << "k=" << k;
    EXPECT_EQ(call.error, "not enough memory");
    EXPECT_EQ(call.calls, (Names{"OpenClipboard", "EmptyClipboard", "lua_objlen"})) << "k=" << k;
    EXPECT_FALSE(board::free_for_another_window()) << "still open on this thread";
    EXPECT_FALSE(IsClipboardFormatAvailable(CF_TEXT)) << "already emptied";

    // The next call on the same thread reopens the clipboard and closes it.
    EXPECT_EQ(set_text("after the error"), true_alone);
    EXPECT_TRUE(board::free_for_another_window());
    EXPECT_TRUE(holds_text_block("after the error"));
  }
  EXPECT_GE(refusals, 1);
}

}  // namespace
}  // namespace vellum_test
