#include "module_fixture.h"

#include "clipboard_probe.h"

#include <cctype>
#include <cstring>
#include <ostream>

extern "C" {
#include "lauxlib.h"
}

namespace vellum_test {

Value Value::of(bool b) {
  Value v;
  v.type = LUA_TBOOLEAN;
  v.boolean = b;
  return v;
}

Value Value::of(const std::string &s) {
  Value v;
  v.type = LUA_TSTRING;
  v.string = s;
  return v;
}

// Booleans, numbers and strings compare by content; for other types a matching type is enough, so
// two different tables count as equal.
bool Value::operator==(const Value &other) const {
  if (type != other.type) return false;
  switch (type) {
    case LUA_TBOOLEAN: return boolean == other.boolean;
    case LUA_TNUMBER: return number == other.number;
    case LUA_TSTRING: return string == other.string;
    default: return true;
  }
}

std::ostream &operator<<(std::ostream &out, const Value &value) {
  switch (value.type) {
    case LUA_TBOOLEAN: return out << (value.boolean ? "true" : "false");
    case LUA_TNUMBER: return out << value.number;
    case LUA_TSTRING: {
      out << '"';
      for (unsigned char c : value.string) {
        // Quotes, backslashes and bytes outside 32 to 126 print as a backslash and their decimal
        // code, so a line feed shows as \10.
        if (c >= 32 && c < 127 && c != '"' && c != '\\') out << c;
        else out << "\\" << static_cast<int>(c);
      }
      return out << '"' << " (" << value.string.size() << " bytes)";
    }
    default: return out << lua_typename(nullptr, value.type);
  }
}

std::ostream &operator<<(std::ostream &out, const Outcome &outcome) {
  if (outcome.status != 0) return out << "error " << outcome.status << ": " << outcome.error;
  out << outcome.values.size() << " results:";
  for (const Value &v : outcome.values) out << ' ' << v;
  return out;
}

LuaModule::LuaModule() {
  std::string error;
  L_ = host::new_state_with_plugin(allocator_, "plugin.vellum", "clipboard", error);
  if (!error.empty()) ADD_FAILURE() << "require 'plugin.vellum' failed: " << error;
  module_ = GetModuleHandleA("plugin.vellum.dll");
  if (module_ == nullptr) {
    ADD_FAILURE() << "plugin.vellum.dll is not loaded";
    return;
  }
  hooks::install(module_);
  hooks::reset();
}

LuaModule::~LuaModule() {
  if (L_ != nullptr) lua_close(L_);
}

Results LuaModule::run(const std::string &chunk) {
  Results results;
  // Starting from an empty stack makes values[0] the chunk's first result, but it also discards
  // whatever the test had pushed.
  lua_settop(L_, 0);
  if (luaL_loadbuffer(L_, chunk.data(), chunk.size(), "=test") != 0 ||
      lua_pcall(L_, 0, LUA_MULTRET, 0) != 0) {
    const char *message = lua_tostring(L_, -1);
    results.error = message ? message : "(no message)";
    lua_settop(L_, 0);
    return results;
  }
  results.ok = true;
  results.values = values_on_stack(L_, 1);
  lua_settop(L_, 0);
  return results;
}

Outcome LuaModule::call(const char *function, const PushArguments &push, long refuse) {
  lua_settop(L_, 0);
  lua_getglobal(L_, "clipboard");
  lua_getfield(L_, -1, function);
  lua_remove(L_, -2);
  const int arguments = push ? push(L_) : 0;
  const long refused_before = allocator_.refused;
  hooks::reset();
  allocator_.fail_in(refuse);
  Outcome outcome;
  outcome.status = lua_pcall(L_, arguments, LUA_MULTRET, 0);
  allocator_.fail_in(0);
  outcome.refused_allocation = allocator_.refused != refused_before;
  outcome.calls = hooks::call_names();
  if (outcome.status != 0) {
    const char *message = lua_tostring(L_, -1);
    outcome.error = message ? message : "(error object is not a string)";
  } else {
    outcome.values = values_on_stack(L_, 1);
  }
  lua_settop(L_, 0);
  return outcome;
}

std::string case_name(std::string what) {
  for (char &c : what)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return what;
}

std::vector<Value> values_on_stack(lua_State *L, int first) {
  std::vector<Value> values;
  for (int i = first; i <= lua_gettop(L); ++i) {
    Value v;
    v.type = lua_type(L, i);
    if (v.type == LUA_TBOOLEAN) v.boolean = lua_toboolean(L, i) != 0;
    if (v.type == LUA_TNUMBER) v.number = lua_tonumber(L, i);
    // lua_tolstring would turn a number into a string in place, so it runs only for real strings.
    // The length keeps embedded NULs.
    if (v.type == LUA_TSTRING) {
      size_t length = 0;
      const char *s = lua_tolstring(L, i, &length);
      v.string.assign(s, length);
    }
    values.push_back(v);
  }
  return values;
}

namespace board {

HGLOBAL new_block(const std::string &bytes) {
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
  if (block != nullptr && !bytes.empty()) {
    void *dest = GlobalLock(block);
    if (dest == nullptr) {
      GlobalFree(block);
      return nullptr;
    }
    std::memcpy(dest, bytes.data(), bytes.size());
    GlobalUnlock(block);
  }
  return block;
}

::testing::AssertionResult placed(const Blocks &blocks) {
  if (!OpenClipboard(nullptr)) return ::testing::AssertionFailure() << "cannot open the clipboard";
  ::testing::AssertionResult result = ::testing::AssertionSuccess();
  if (!EmptyClipboard()) result = ::testing::AssertionFailure() << "cannot empty the clipboard";
  for (const auto &[format, bytes] : blocks) {
    HGLOBAL block = new_block(bytes);
    if (block == nullptr) {
      result = ::testing::AssertionFailure() << "no block of " << bytes.size() << " bytes";
    } else if (SetClipboardData(format, block) == nullptr) {
      GlobalFree(block);
      result = ::testing::AssertionFailure() << "the clipboard refused format " << format;
    }
  }
  CloseClipboard();
  return result;
}

void place_blocks(const Blocks &blocks) { EXPECT_TRUE(placed(blocks)); }

void place(UINT format, const std::string &bytes) { place_blocks({{format, bytes}}); }

void empty() {
  ASSERT_TRUE(OpenClipboard(nullptr));
  EmptyClipboard();
  CloseClipboard();
}

std::optional<std::string> block(UINT format) {
  if (!OpenClipboard(nullptr)) {
    ADD_FAILURE() << "cannot open the clipboard";
    return std::nullopt;
  }
  std::optional<std::string> bytes;
  if (HANDLE data = GetClipboardData(format)) {
    const SIZE_T size = GlobalSize(data);
    if (const void *p = GlobalLock(data)) {
      bytes.emplace(static_cast<const char *>(p), size);
      GlobalUnlock(data);
    }
  }
  CloseClipboard();
  return bytes;
}

bool free_for_another_window() { return probe::clipboard_opens_for_window(); }

}  // namespace board

HeldByAnotherWindow::HeldByAnotherWindow() {
  opened_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  release_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  thread_ = CreateThread(nullptr, 0, hold, this, 0, nullptr);
  // Waits until the thread has tried to open the clipboard, so holding_ is written before it is
  // read.
  WaitForSingleObject(opened_, INFINITE);
  EXPECT_TRUE(holding_) << "the other window could not open the clipboard";
}

HeldByAnotherWindow::~HeldByAnotherWindow() {
  SetEvent(release_);
  WaitForSingleObject(thread_, INFINITE);
  CloseHandle(thread_);
  CloseHandle(opened_);
  CloseHandle(release_);
}

DWORD WINAPI HeldByAnotherWindow::hold(void *self) {
  auto *held = static_cast<HeldByAnotherWindow *>(self);
  HWND window = CreateWindowExA(0, "STATIC", "vellum holder", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                nullptr, nullptr);
  held->holding_ = window != nullptr && OpenClipboard(window);
  SetEvent(held->opened_);
  // The thread has to stay: the window must be destroyed by the thread that created it, and the
  // clipboard closed by the one that opened it.
  WaitForSingleObject(held->release_, INFINITE);
  if (held->holding_) CloseClipboard();
  if (window != nullptr) DestroyWindow(window);
  return 0;
}

void ModuleTest::SetUp() {
  lua_ = std::make_unique<LuaModule>();
  hooks::reset();
}

void ModuleTest::TearDown() {
  hooks::reset();
  lua_.reset();
  EXPECT_TRUE(board::free_for_another_window()) << "the test left the clipboard open";
}

}  // namespace vellum_test
