// GetText on the shipped DLL: results, bytes, and the order of its calls.

#include "module_fixture.h"

namespace vellum_test {
namespace {

using hooks::Mode;

class GetText : public ModuleTest {};

const Results true_and(const std::string &text) {
  Results r;
  r.ok = true;
  r.values = {Value::of(true), Value::of(text)};
  return r;
}

TEST_F(GetText, ReturnsTrueAndTheText) {
  board::place(CF_TEXT, std::string("hello\0", 6));
  const Results r = run("return clipboard.GetText()");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.values, true_and("hello").values);
}

TEST_F(GetText, CallsInTheDocumentedOrder) {
  board::place(CF_TEXT, std::string("abc\0", 4));
  hooks::reset();
  run("return clipboard.GetText()");
  EXPECT_EQ(hooks::call_names(),
            (std::vector<std::string>{"lua_settop", "OpenClipboard", "GetClipboardData", "GlobalLock",
                                      "GlobalSize", "lua_pushstring", "GlobalUnlock", "CloseClipboard",
                                      "lua_pushboolean", "lua_insert", "lua_gettop"}));
}

}  // namespace
}  // namespace vellum_test
