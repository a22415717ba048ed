// The shipped plugin.vellum.dll loaded into a Lua state the way the host
// loads it, plus bare Win32 clipboard tools for the test's side.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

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

// The values from stack index `first` up to the top.
std::vector<Value> values_on_stack(lua_State *L, int first);

// What a call made while the allocator was set to refuse a request.
struct RefusedCall {
  int status = 0;                  // lua_pcall's
  bool refused = false;            // a request was refused during the call
  std::vector<std::string> calls;  // the module's calls, in order
};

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

  // Calls clipboard[function] with the `arguments` values on top of the
  // stack, the allocator refusing the k-th request made during the call. Its
  // results, or its error, are left on the stack.
  RefusedCall call_refusing(const char *function, int arguments, long k);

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

// Replaces the clipboard's contents with one block of `bytes` in `format`,
// exactly as given (no NUL is added).
void place(UINT format, const std::string &bytes);
void place_blocks(const std::vector<std::pair<UINT, std::string>> &blocks);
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
