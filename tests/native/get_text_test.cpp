// GetText on the shipped DLL: results, bytes, and the order of its calls.

#include "module_fixture.h"

#include <ostream>

extern "C" {
#include "lauxlib.h"
}

namespace vellum_test {
namespace {

using hooks::Mode;
using Names = std::vector<std::string>;

class GetText : public ModuleTest {
 protected:
  // A function that returns a value cannot use ASSERT_TRUE, so a script error is recorded here and
  // the caller's own comparison still runs.
  std::vector<Value> get_text() {
    const Results r = run("return clipboard.GetText()");
    EXPECT_TRUE(r.ok) << r.error;
    return r.values;
  }
};

std::vector<Value> true_and(const std::string &text) { return {Value::of(true), Value::of(text)}; }
// Exactly one value: a false followed by nil would not compare equal.
const std::vector<Value> false_alone{Value::of(false)};

// The calls of a read whose block ends in its NUL. memchr is missing because the last byte already
// settles the search for a terminator. Reordering the calls in clipboard_GetText means changing
// this list too.
const Names full_read{"lua_settop",     "OpenClipboard", "GetClipboardData", "GlobalLock",
                      "GlobalSize",     "lua_pushstring", "GlobalUnlock",    "CloseClipboard",
                      "lua_pushboolean", "lua_insert",    "lua_gettop"};

// The 128 bytes from 0x80 to 0xFF. The counter is an int because an 8-bit one could never exceed
// 255, and the loop would not end.
std::string all_high_bytes() {
  std::string bytes;
  for (int c = 128; c <= 255; ++c) bytes += static_cast<char>(c);
  return bytes;
}

// The block and the expected text are kept apart because the text stops at the first NUL while the
// block may go on behind it.
struct BlockCase {
  const char *what;
  std::string block;  // the CF_TEXT block, byte for byte
  std::string text;   // what GetText returns with true
};

// GoogleTest finds this by the type's namespace and prints the label instead of the raw contents.
void PrintTo(const BlockCase &c, std::ostream *out) { *out << c.what; }

class GetTextBlocks : public GetText, public ::testing::WithParamInterface<BlockCase> {};

TEST_P(GetTextBlocks, ReturnsTheBytesUpToTheFirstNul) {
  board::place(CF_TEXT, GetParam().block);
  EXPECT_EQ(get_text(), true_and(GetParam().text));
}

// The explicit lengths keep the NULs in the blocks, since a string built from the bare literal
// would stop at the first one. "ab\0cd\0" with length 6 ends in a NUL, so it passes the terminator
// check, and lua_pushstring then copies only "ab". Line ends and high bytes must come through
// unchanged.
INSTANTIATE_TEST_SUITE_P(
    Bytes, GetTextBlocks,
    ::testing::Values(
        BlockCase{"plain", std::string("hello\0", 6), "hello"},
        BlockCase{"first byte nul", std::string("\0tail\0", 6), ""},
        BlockCase{"nul only", std::string("\0", 1), ""},
        BlockCase{"high bytes", all_high_bytes() + '\0', all_high_bytes()},
        BlockCase{"crlf kept", std::string("one\r\ntwo\r\n\0", 11), "one\r\ntwo\r\n"},
        BlockCase{"lone lf kept", std::string("a\nb\0", 4), "a\nb"},
        BlockCase{"nul inside cuts", std::string("ab\0cd\0", 6), "ab"},
        BlockCase{"utf-8 bytes", std::string("caf\xc3\xa9\0", 6), "caf\xc3\xa9"}),
    [](const ::testing::TestParamInfo<BlockCase> &info) { return case_name(info.param.what); });

TEST_F(GetText, ReadsInTheDocumentedOrder) {
  board::place(CF_TEXT, std::string("abc\0", 4));
  get_text();
  // Asserted rather than expected, because the fixed indices below are meaningful only when the
  // list matches.
  ASSERT_EQ(hooks::call_names(), full_read);
  const auto &calls = hooks::calls();
  EXPECT_EQ(calls[0].args, (std::vector<std::intptr_t>{0}));             // lua_settop(L, 0)
  EXPECT_EQ(calls[1].args, (std::vector<std::intptr_t>{0}));             // no owner window
  EXPECT_EQ(calls[2].args, (std::vector<std::intptr_t>{CF_TEXT}));
  EXPECT_EQ(calls[3].args, calls[6].args);                               // unlocks what it locked
  EXPECT_EQ(calls[8].args, (std::vector<std::intptr_t>{1}));             // true
  EXPECT_EQ(calls[9].args, (std::vector<std::intptr_t>{-2}));            // below the text
}

// GetText returns as many values as lua_gettop reports, so any argument left on the stack would
// come back as a result. Clearing the stack first prevents this on the successful path and on the
// failing one, where the three arguments would otherwise make four results.
TEST_F(GetText, IgnoresItsArgumentsWhateverTheyAre) {
  board::place(CF_TEXT, std::string("kept\0", 5));
  const Results r = run("return clipboard.GetText('text', 1, nil, {}, print, clipboard, true)");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.values, true_and("kept"));

  board::empty();
  const Results failed = run("return clipboard.GetText('text', 2, false)");
  ASSERT_TRUE(failed.ok) << failed.error;
  EXPECT_EQ(failed.values, false_alone);
}

TEST_F(GetText, EmptyClipboardGivesFalseAlone) {
  board::empty();
  // The first call is reduced to its number of results and the last one expands to all of them.
  // Two values in total, the first being 1, therefore mean that false came back with nothing
  // behind it.
  const Results r = run("return select('#', clipboard.GetText()), clipboard.GetText()");
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_EQ(r.values.size(), 2u);
  EXPECT_EQ(r.values[0].number, 1);
  EXPECT_EQ(r.values[1], Value::of(false));
}

TEST_F(GetText, NoTextFormatGivesFalse) {
  // Windows can make CF_TEXT out of its other text formats, but not out of a registered private
  // one, so GetClipboardData finds nothing to return.
  const UINT private_format = RegisterClipboardFormatA("vellum test bytes");
  board::place(private_format, std::string("\x01\x02\x03\0", 4));
  EXPECT_EQ(get_text(), false_alone);
  // Without data there is nothing to lock or unlock, but the opened clipboard must still be
  // closed.
  EXPECT_EQ(hooks::call_names(), (Names{"lua_settop", "OpenClipboard", "GetClipboardData", "CloseClipboard",
                                        "lua_pushboolean", "lua_gettop"}));
}

TEST_F(GetText, HeldByAnotherWindowGivesFalseAtOnce) {
  board::place(CF_TEXT, std::string("theirs\0", 7));
  {
    HeldByAnotherWindow held;
    hooks::reset();
    EXPECT_EQ(get_text(), false_alone);
    // OpenClipboard appears once, so there is no waiting or second try, and CloseClipboard is
    // absent because this call never opened anything.
    EXPECT_EQ(hooks::call_names(), (Names{"lua_settop", "OpenClipboard", "lua_pushboolean", "lua_gettop"}));
  }
  EXPECT_EQ(get_text(), true_and("theirs"));
}

// Alternates empty and filled clipboards on one Lua state, so a result carried over from an
// earlier call would show up.
TEST_F(GetText, CallsAreIndependent) {
  board::empty();
  EXPECT_EQ(get_text(), false_alone);
  board::place(CF_TEXT, std::string("first\0", 6));
  EXPECT_EQ(get_text(), true_and("first"));
  board::place(CF_TEXT, std::string("second\0", 7));
  EXPECT_EQ(get_text(), true_and("second"));
  board::empty();
  EXPECT_EQ(get_text(), false_alone);
  EXPECT_TRUE(board::free_for_another_window());
}

TEST_F(GetText, TextOutlivesTheClipboardContents) {
  board::place(CF_TEXT, std::string("before\0", 7));
  // The global keeps the string alive between the two scripts. It is Lua's own copy, made by
  // lua_pushstring while the block was locked, so replacing the clipboard's contents cannot change
  // it.
  const Results r = run("saved = select(2, clipboard.GetText()) return saved");
  board::place(CF_TEXT, std::string("after\0", 6));
  EXPECT_EQ(run("return saved").values, (std::vector<Value>{Value::of("before")}));
  ASSERT_TRUE(r.ok) << r.error;
}

// One function made to misbehave, with the exact calls GetText should make in response and whether
// it should still deliver the text.
struct FailureCase {
  const char *what;
  const char *function;
  Mode mode;
  Names calls;
  bool succeeds;
};

void PrintTo(const FailureCase &c, std::ostream *out) { *out << c.what; }

class GetTextFailures : public GetText, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(GetTextFailures, FollowTheFailurePath) {
  board::place(CF_TEXT, std::string("data\0", 5));
  hooks::set_mode(GetParam().function, GetParam().mode);
  const std::vector<Value> results = get_text();
  // Copied before the reset, and the reset comes before the clipboard is inspected below.
  const Names calls = hooks::call_names();
  hooks::reset();
  EXPECT_EQ(results, GetParam().succeeds ? true_and("data") : false_alone);
  EXPECT_EQ(calls, GetParam().calls);
  // Holds for every row: however far the read got, the clipboard must not stay open.
  EXPECT_TRUE(board::free_for_another_window());
  EXPECT_EQ(board::block(CF_TEXT), std::string("data\0", 5)) << "reading never changes the clipboard";
}

// The rows follow the order of the read, and each failure skips the steps that depend on it: a
// failed lock is not unlocked, but the clipboard is closed. No failing row has lua_insert, since
// there is no text to put the boolean under. The last two rows still succeed because GetText
// ignores what GlobalUnlock and CloseClipboard return; the text is already copied by then.
INSTANTIATE_TEST_SUITE_P(
    Platform, GetTextFailures,
    ::testing::Values(
        FailureCase{"OpenClipboard", "OpenClipboard", Mode::fail,
                    {"lua_settop", "OpenClipboard", "lua_pushboolean", "lua_gettop"}, false},
        FailureCase{"GetClipboardData", "GetClipboardData", Mode::fail,
                    {"lua_settop", "OpenClipboard", "GetClipboardData", "CloseClipboard", "lua_pushboolean",
                     "lua_gettop"},
                    false},
        FailureCase{"GlobalLock", "GlobalLock", Mode::fail,
                    {"lua_settop", "OpenClipboard", "GetClipboardData", "GlobalLock", "CloseClipboard",
                     "lua_pushboolean", "lua_gettop"},
                    false},
        // A block that locks but measures 0 bytes (0 is also GlobalSize's
        // failure) holds no NUL: neither searched nor read, only unlocked.
        FailureCase{"GlobalSizeAnswersZero", "GlobalSize", Mode::fail,
                    {"lua_settop", "OpenClipboard", "GetClipboardData", "GlobalLock", "GlobalSize", "GlobalUnlock",
                     "CloseClipboard", "lua_pushboolean", "lua_gettop"},
                    false},
        FailureCase{"GlobalUnlockReportsFailure", "GlobalUnlock", Mode::forward_then_fail, full_read, true},
        FailureCase{"CloseClipboardReportsFailure", "CloseClipboard", Mode::forward_then_fail, full_read, true}),
    [](const ::testing::TestParamInfo<FailureCase> &info) { return std::string(info.param.what); });

// Another application's block, handed to the module in place of the
// clipboard's own (Wine would add the missing NUL to a real one).
class ForeignBlock {
 public:
  explicit ForeignBlock(const std::string &bytes) : handle_(board::new_block(bytes)) {
    // A constructor cannot use ASSERT_NE, which returns on failure, so the test goes on after this
    // check is recorded.
    EXPECT_NE(handle_, nullptr) << "no block of " << bytes.size() << " bytes";
  }
  // Freed here because the block is never given to the clipboard, and GetText only locks and
  // unlocks it. The object must therefore live until the call under test is over.
  ~ForeignBlock() { GlobalFree(handle_); }
  HGLOBAL handle() const { return handle_; }

 private:
  HGLOBAL handle_;
};

TEST_F(GetText, BlockWithoutNulGivesFalseAndIsNotReadPastItsEnd) {
  ForeignBlock unterminated("abc");
  // The size must be exactly 3: a block rounded up would have further bytes that the search may
  // rightly visit.
  ASSERT_EQ(GlobalSize(unterminated.handle()), 3u);
  hooks::substitute_clipboard_data(unterminated.handle());
  EXPECT_EQ(get_text(), false_alone);
  ASSERT_EQ(hooks::call_names(),
            (Names{"lua_settop", "OpenClipboard", "GetClipboardData", "GlobalLock", "GlobalSize", "memchr",
                   "GlobalUnlock", "CloseClipboard", "lua_pushboolean", "lua_gettop"}));
  // Index 5 is memchr, as the assertion above has established. The last byte, 'c', is checked
  // first, so the search covers only the 2 bytes before it.
  const auto &memchr_call = hooks::calls()[5];
  EXPECT_LE(static_cast<size_t>(memchr_call.args[2]), 3u) << "the search stays within the block";
}

TEST_F(GetText, BlockWithNulBeforeItsEndIsRead) {
  ForeignBlock terminated_early(std::string("ab\0cd", 5));
  ASSERT_EQ(GlobalSize(terminated_early.handle()), 5u);
  hooks::substitute_clipboard_data(terminated_early.handle());
  // The last byte of the 5 is 'd', so memchr searches the first 4 and finds the NUL at index 2.
  // This is the path on which a block without a final NUL is still accepted.
  EXPECT_EQ(get_text(), true_and("ab"));
}

// A movable block of no bytes has no memory behind it, so its lock already
// fails; a block that locks and measures 0 bytes is a row of GetTextFailures.
TEST_F(GetText, EmptyBlockGivesFalse) {
  ForeignBlock nothing("");
  hooks::substitute_clipboard_data(nothing.handle());
  EXPECT_EQ(get_text(), false_alone);
  // With no pointer from GlobalLock, GetText neither measures nor unlocks the block.
  EXPECT_EQ(hooks::call_names(), (Names{"lua_settop", "OpenClipboard", "GetClipboardData", "GlobalLock",
                                        "CloseClipboard", "lua_pushboolean", "lua_gettop"}));
}

// Lua's memory error while the text is pushed passes through GetText: the
// script gets the error, and the clipboard stays open on this thread until
// its next clipboard call.
TEST_F(GetText, MemoryErrorWhilePushingReachesTheScript) {
  long refusals = 0;
  // Refuses the first allocation of the call, then the second, and so on, until a call gets
  // through without a refusal. The upper bound only keeps the loop finite.
  for (long k = 1; k < 50; ++k) {
    // The text differs each round because Lua interns strings: one that is still alive would be
    // found again and pushed without allocating.
    const std::string text = "not interned yet " + std::to_string(k);
    board::place(CF_TEXT, text + '\0');
    const Outcome call = lua_->call("GetText", {}, k);

    if (!call.refused_allocation) {  // every allocation of the call succeeded: the normal result
      ASSERT_EQ(call.status, 0) << call;
      EXPECT_EQ(call.values, true_and(text));
      break;
    }
    ++refusals;
    ASSERT_EQ(call.status, LUA_ERRMEM) << "k=" << k;
    EXPECT_EQ(call.error, "not enough memory");
    // The list ends at lua_pushstring because the error jumps out of GetText from there, past
    // GlobalUnlock and CloseClipboard.
    EXPECT_EQ(call.calls, (Names{"lua_settop", "OpenClipboard", "GetClipboardData", "GlobalLock", "GlobalSize",
                            "lua_pushstring"}))
        << "k=" << k;
    EXPECT_FALSE(board::free_for_another_window()) << "still open on this thread";

    // The next call on the same state works and closes the clipboard.
    EXPECT_EQ(get_text(), true_and(text));
    EXPECT_TRUE(board::free_for_another_window());
  }
  // Without a single refusal the loop would leave at k = 1 and pass without having tried the error
  // path.
  EXPECT_GE(refusals, 1);
}

}  // namespace
}  // namespace vellum_test
