// The shipped plugin.vellum.dll loaded into a Lua state the way the host
// loads it, plus bare Win32 clipboard tools for the test's side.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "plugin_host.h"
#include "platform_hooks.h"

namespace vellum_test {

// One Lua value, as a test compares it.
struct Value {
  int type = LUA_TNONE;
  bool boolean = false;
  double number = 0;
  std::string string;

  static Value of(bool b);
  static Value of(const std::string &s);
  static Value of(const char *s) { return of(std::string(s)); }
  bool operator==(const Value &other) const;
};
std::ostream &operator<<(std::ostream &out, const Value &value);

// A case's description as a gtest name: letters and digits, '_' for the rest.
std::string case_name(std::string what);

// The values from stack index `first` up to the top.
std::vector<Value> values_on_stack(lua_State *L, int first);

// What one call of a module function gave.
struct Outcome {
  int status = 0;                   // lua_pcall's
  std::string error;                // its message, when status != 0
  std::vector<Value> values;        // its results, when status == 0
  bool refused_allocation = false;  // the allocator refused a request during the call
  std::vector<std::string> calls;   // the module's calls, in order
};
std::ostream &operator<<(std::ostream &out, const Outcome &outcome);

// Pushes a call's arguments and returns how many it pushed.
using PushArguments = std::function<int(lua_State *)>;

struct Results {
  bool ok = false;      // false: the chunk raised an error
  std::string error;    // its message
  std::vector<Value> values;
};

// A Lua state from lua.dll with plugin.vellum required into the global
// `clipboard`; the module's imports are wrapped by `hooks` and reset.
class LuaModule {
 public:
  LuaModule();
  ~LuaModule();
  LuaModule(const LuaModule &) = delete;
  LuaModule &operator=(const LuaModule &) = delete;

  // Runs `chunk` in protected mode and returns all its results.
  Results run(const std::string &chunk);

  // Calls clipboard[function] in protected mode with the values that `push`
  // pushes (none without it), on a cleared stack, and clears it again. With
  // refuse > 0 the allocator refuses the refuse-th request made during the
  // call, after the arguments are pushed. The call log is reset before the
  // call, failure modes with it.
  Outcome call(const char *function, const PushArguments &push = {}, long refuse = 0);

  lua_State *state() const { return L_; }
  host::Allocator &allocator() { return allocator_; }
  HMODULE module() const { return module_; }

 private:
  host::Allocator allocator_;
  lua_State *L_ = nullptr;
  HMODULE module_ = nullptr;
};

// Bare Win32 clipboard access, owner-less like the module's own.
namespace board {

using Blocks = std::vector<std::pair<UINT, std::string>>;

// A movable block holding exactly `bytes` (no NUL is added); null when none
// can be had. A block of no bytes has no memory behind it.
HGLOBAL new_block(const std::string &bytes);

// Replaces the clipboard's contents with one such block per format. Fails
// when the clipboard can't be opened or refuses a block (which is freed).
::testing::AssertionResult placed(const Blocks &blocks);

// The same, as a check of the test: each failure is the test's.
void place_blocks(const Blocks &blocks);
void place(UINT format, const std::string &bytes);
void empty();

// The whole block (all GlobalSize bytes) held in `format`, if any.
std::optional<std::string> block(UINT format);

// Whether a window on another thread can open the clipboard right now.
bool free_for_another_window();

}  // namespace board

// Holds the clipboard open with a real (message-only) window on another
// thread for as long as it lives.
class HeldByAnotherWindow {
 public:
  HeldByAnotherWindow();
  ~HeldByAnotherWindow();
  bool holding() const { return holding_; }

 private:
  HANDLE thread_ = nullptr;
  HANDLE opened_ = nullptr;
  HANDLE release_ = nullptr;
  bool holding_ = false;
  static DWORD WINAPI hold(void *self);
};

// A test with a fresh module state and a clean call log.
class ModuleTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  Results run(const std::string &chunk) { return lua_->run(chunk); }
  std::unique_ptr<LuaModule> lua_;
};

}  // namespace vellum_test
