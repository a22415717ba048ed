// SetText on the shipped DLL: the block it places, its results, and the order of its calls.

#include "module_fixture.h"

namespace vellum_test {
namespace {

class SetText : public ModuleTest {};

TEST_F(SetText, PlacesTheStringWithItsTerminator) {
  const Results r = run("return clipboard.SetText('abc')");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.values, (std::vector<Value>{Value::of(true)}));
  EXPECT_EQ(board::block(CF_TEXT), std::string("abc\0", 4));
}

}  // namespace
}  // namespace vellum_test
