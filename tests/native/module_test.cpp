// Loading and opening the shipped DLL: the opening function and the
// library's entry routine.

#include "module_fixture.h"

#include <cstdlib>

extern "C" {
#include "lauxlib.h"
}

namespace vellum_test {
namespace {

using Names = std::vector<std::string>;

// The cast goes through void * because GetProcAddress returns a generic function pointer type. A
// name that is not exported gives null, which a caller can assert on.
lua_CFunction opening_function(HMODULE module) {
  return reinterpret_cast<lua_CFunction>(
      reinterpret_cast<void *>(GetProcAddress(module, "luaopen_plugin_vellum")));
}

class Opening : public ModuleTest {};

TEST_F(Opening, MakesOneTableWithCreatetableAndRegisterAlone) {
  lua_State *L = lua_->state();
  const lua_CFunction open = opening_function(lua_->module());
  ASSERT_NE(open, nullptr);
  lua_pushcfunction(L, open);
  lua_pushstring(L, "plugin.vellum");
  hooks::reset();
  lua_call(L, 1, LUA_MULTRET);
  // Copied, because calls() refers to the live log and the reset below empties it.
  const auto calls = hooks::calls();
  hooks::reset();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].name, "lua_createtable");
  EXPECT_EQ(calls[0].args, (std::vector<std::intptr_t>{0, 0}));
  EXPECT_EQ(calls[1].name, "luaL_register");
  EXPECT_EQ(calls[1].args[0], 0) << "no library name: no global, no package.loaded entry";
  EXPECT_EQ(lua_gettop(L), 1);
  EXPECT_EQ(lua_type(L, 1), LUA_TTABLE);
}

// The values below its frame stay as they were, and it pushes one table.
TEST_F(Opening, LeavesTheStackBelowAlone) {
  lua_State *L = lua_->state();
  const lua_CFunction open = opening_function(lua_->module());
  lua_settop(L, 0);
  lua_pushstring(L, "plugin.vellum");
  lua_pushnumber(L, 7);
  lua_pushboolean(L, 0);
  // Called as a plain C function rather than through lua_call, it shares this frame: three values
  // below plus one pushed table make a top of 4.
  ASSERT_EQ(open(L), 1);
  ASSERT_EQ(lua_gettop(L), 4);
  EXPECT_STREQ(lua_tostring(L, 1), "plugin.vellum");
  EXPECT_EQ(lua_tonumber(L, 2), 7);
  EXPECT_TRUE(lua_isboolean(L, 3) && !lua_toboolean(L, 3));
  ASSERT_EQ(lua_type(L, 4), LUA_TTABLE);
  EXPECT_EQ(lua_getmetatable(L, 4), 0);
  lua_getfield(L, 4, "GetText");
  EXPECT_TRUE(lua_iscfunction(L, -1));
  lua_getfield(L, 4, "SetText");
  EXPECT_TRUE(lua_iscfunction(L, -1));
  lua_settop(L, 0);
}

TEST_F(Opening, EachOpeningInTwoStatesGivesItsOwnWorkingTable) {
  LuaModule other;
  // Six letters and the terminator make the 7 bytes.
  board::place(CF_TEXT, std::string("shared\0", 7));
  const Results here = run("return clipboard.GetText()");
  const Results there = other.run("return clipboard.GetText()");
  EXPECT_EQ(here.values, there.values);
  EXPECT_EQ(here.values, (std::vector<Value>{Value::of(true), Value::of("shared")}));

  // Both states reach the same system clipboard, so a write through one must be readable through
  // the other.
  EXPECT_TRUE(other.run("return clipboard.SetText('from the other state')").values[0].boolean);
  EXPECT_EQ(run("return clipboard.GetText()").values,
            (std::vector<Value>{Value::of(true), Value::of("from the other state")}));
  EXPECT_NE(lua_->state(), other.state());
}

TEST_F(Opening, TwoOpeningsInOneStateGiveDistinctTables) {
  lua_State *L = lua_->state();
  const lua_CFunction open = opening_function(lua_->module());
  // A second require would return the table cached in package.loaded. Direct calls run the
  // function twice and leave its tables at 1 and 2; the one from require joins them at 3.
  open(L);
  open(L);
  ASSERT_EQ(lua_gettop(L), 2);
  EXPECT_FALSE(lua_rawequal(L, 1, 2));
  lua_getglobal(L, "clipboard");
  EXPECT_FALSE(lua_rawequal(L, 1, 3));
  EXPECT_FALSE(lua_rawequal(L, 2, 3));
  lua_settop(L, 0);
}

using EntryPoint = BOOL(WINAPI *)(HINSTANCE, DWORD, LPVOID);

// Reads the loaded image's own headers: e_lfanew is the offset of the PE header, whose
// AddressOfEntryPoint is relative to the base. The 32-bit header type ties this to a 32-bit DLL.
EntryPoint entry_point(HMODULE module) {
  auto *base = reinterpret_cast<BYTE *>(module);
  auto *nt = reinterpret_cast<IMAGE_NT_HEADERS32 *>(base + reinterpret_cast<IMAGE_DOS_HEADER *>(base)->e_lfanew);
  return reinterpret_cast<EntryPoint>(base + nt->OptionalHeader.AddressOfEntryPoint);
}

// The library's entry point is the runtime's start-up routine, which hands
// each notification to DllMain and answers with DllMain's answer. A process
// detach tears the runtime down, so that part runs in a child process, with
// every detach followed by an attach to keep the runtime balanced.
int entry_point_answers() {
  HMODULE module = LoadLibraryA("plugin.vellum.dll");  // process attach: would fail the load if refused
  if (module == nullptr) return 10;
  const EntryPoint entry = entry_point(module);
  int reserved_cookie = 0;
  const HINSTANCE handles[] = {module, nullptr, reinterpret_cast<HINSTANCE>(0x12340000)};
  void *const reserved[] = {nullptr, &reserved_cookie};
  // Three handles times two reserved values give six rounds of four notifications. The exit code
  // tells which step failed, for example 13 for a process detach.
  for (HINSTANCE handle : handles) {
    for (void *r : reserved) {
      if (entry(handle, DLL_THREAD_ATTACH, r) != TRUE) return 11;
      if (entry(handle, DLL_THREAD_DETACH, r) != TRUE) return 12;
      // By Windows convention a null reserved pointer on detach means FreeLibrary and a non-null
      // one means process exit; only the first form is sent here.
      if (entry(handle, DLL_PROCESS_DETACH, nullptr) != TRUE) return 13;
      if (entry(handle, DLL_PROCESS_ATTACH, r) != TRUE) return 14;
    }
  }
  return 0;
}

TEST(EntryRoutine, AnswersTrueToEveryNotification) {
  // The threadsafe style runs the test program afresh for the child, so the detaches never touch
  // the runtime of this process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(entry_point_answers()), ::testing::ExitedWithCode(0), "");
}

DWORD WINAPI do_nothing(void *) { return 0; }

TEST(EntryRoutine, ThreadsComingAndGoingLeaveTheModuleWorking) {
  LuaModule lua;
  // Windows tells loaded DLLs about a thread's start and end unless they opt out. Waiting for the
  // thread puts both before the clipboard call.
  const HANDLE thread = CreateThread(nullptr, 0, do_nothing, nullptr, 0, nullptr);
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  board::place(CF_TEXT, std::string("still here\0", 11));
  EXPECT_EQ(lua.run("return clipboard.GetText()").values,
            (std::vector<Value>{Value::of(true), Value::of("still here")}));
}

}  // namespace
}  // namespace vellum_test
