/*
 * Builds Lua states whose every allocation passes through a counting Allocator, and teaches
 * require to load plugin DLLs. The Allocator's address goes into the state, and into the hook
 * closures when they are registered, so both work on the same counters and the Allocator must
 * outlive the state. The searcher goes into package.loaders; a later require runs it, and it turns
 * a module name into a file path and an export name. new_state_with_plugin chains these steps,
 * with the searcher installed before require is called.
 */
#include "plugin_host.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>

extern "C" {
#include "lauxlib.h"
#include "lualib.h"
}

namespace host {

namespace {

// Lua's allocation callback. A size of 0 frees; requests for a new or larger block are numbered,
// while shrinking is not, since Lua counts on that to succeed. With 10 requests so far, fail_in(3)
// sets fail_at to 13: requests 11 and 12 pass and 13 is refused.
void *allocate(void *ud, void *block, size_t old_size, size_t new_size) {
  auto *allocator = static_cast<Allocator *>(ud);
  if (new_size == 0) {
    std::free(block);
    return nullptr;
  }
  if (new_size > old_size || block == nullptr) {
    ++allocator->allocations;
    if (allocator->fail_at != 0 && allocator->allocations == allocator->fail_at) {
      // Disarmed before refusing, so one arming gives one memory error and later calls on the
      // state work again.
      allocator->fail_at = 0;
      ++allocator->refused;
      return nullptr;
    }
  }
  return std::realloc(block, new_size);
}

// Reached when an error is raised outside any protected call. It must not return to Lua, so it
// ends the process here.
int panic(lua_State *L) {
  const char *message = lua_tostring(L, -1);
  std::fprintf(stderr, "vellum-host: unprotected Lua error: %s\n", message ? message : "?");
  std::fflush(stderr);
  std::exit(EXIT_FAILURE);
}

// "plugin.vellum" gives "luaopen_plugin_vellum"; the file name keeps its dots.
std::string entry_point_for(std::string module_name) {
  for (char &c : module_name)
    if (c == '.') c = '_';
  return "luaopen_" + module_name;
}

// package.loaders entry; upvalue 1 is the plugin folder.
int load_plugin(lua_State *L) {
  const std::string name = luaL_checkstring(L, 1);
  const std::string path = std::string(lua_tostring(L, lua_upvalueindex(1))) + "\\" + name + ".dll";
  if (GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
    // A returned string means not found: require adds it to its message and tries the next
    // searcher. An existing file that fails to load raises an error instead, which stops the
    // search.
    lua_pushfstring(L, "\n\tno plugin '%s'", path.c_str());
    return 1;
  }
  HMODULE library = LoadLibraryA(path.c_str());
  if (library == nullptr)
    return luaL_error(L, "error loading plugin '%s' from '%s': Windows error %d", name.c_str(),
                      path.c_str(), static_cast<int>(GetLastError()));
  const std::string entry = entry_point_for(name);
  auto open = reinterpret_cast<lua_CFunction>(
      reinterpret_cast<void *>(GetProcAddress(library, entry.c_str())));
  if (open == nullptr)
    return luaL_error(L, "error loading plugin '%s' from '%s': no export '%s'", name.c_str(),
                      path.c_str(), entry.c_str());
  lua_pushcfunction(L, open);  // require calls it with the module name
  return 1;
}

// Works only inside closures that carry the Allocator as upvalue 1, as open_test_hooks makes them.
Allocator &allocator_of(lua_State *L) {
  return *static_cast<Allocator *>(lua_touserdata(L, lua_upvalueindex(1)));
}

int hook_fail_allocation(lua_State *L) {
  allocator_of(L).fail_in(static_cast<long>(luaL_checkinteger(L, 1)));
  return 0;
}

int hook_allocations(lua_State *L) {
  lua_pushinteger(L, allocator_of(L).allocations);
  return 1;
}

int hook_refused(lua_State *L) {
  lua_pushinteger(L, allocator_of(L).refused);
  return 1;
}

// Only the thread that has the clipboard open can close it, so this tells,
// whatever other processes do, whether a call left it open on this thread.
int hook_close_clipboard(lua_State *L) {
  lua_pushboolean(L, CloseClipboard());
  return 1;
}

}  // namespace

lua_State *new_state(Allocator &allocator) {
  lua_State *L = lua_newstate(allocate, &allocator);
  if (L == nullptr) return nullptr;
  // Set before the libraries open, because luaL_openlibs runs unprotected here.
  lua_atpanic(L, panic);
  luaL_openlibs(L);
  return L;
}

lua_State *new_state_with_plugin(Allocator &allocator, const char *module, const char *global,
                                 std::string &error) {
  error.clear();
  lua_State *L = new_state(allocator);
  if (L == nullptr) {
    error = "cannot create a Lua state";
    return nullptr;
  }
  install_plugin_searcher(L, program_dir());
  lua_getglobal(L, "require");
  lua_pushstring(L, module);
  if (lua_pcall(L, 1, 1, 0) != 0) {
    const char *message = lua_tostring(L, -1);
    // Copied before the pop, after which Lua may collect the string.
    error = message ? message : "(error object is not a string)";
    lua_pop(L, 1);
    return L;
  }
  lua_setglobal(L, global);
  return L;
}

void install_plugin_searcher(lua_State *L, const std::string &plugin_dir) {
  lua_getglobal(L, "package");
  lua_getfield(L, -1, "loaders");
  const int count = static_cast<int>(lua_objlen(L, -1));
  // Runs downwards so that no entry is overwritten before it moves: with 4 loaders, 4 goes to 5,
  // then 3 to 4, then 2 to 3.
  for (int i = count; i >= 2; --i) {  // make room at 2, behind package.preload
    lua_rawgeti(L, -1, i);
    lua_rawseti(L, -2, i + 1);
  }
  lua_pushstring(L, plugin_dir.c_str());
  lua_pushcclosure(L, load_plugin, 1);
  lua_rawseti(L, -2, 2);
  lua_pop(L, 2);
}

void open_test_hooks(lua_State *L, Allocator &allocator) {
  static const luaL_Reg hooks[] = {
      {"failallocation", hook_fail_allocation},
      {"allocations", hook_allocations},
      {"refused", hook_refused},
      {"closeclipboard", hook_close_clipboard},
      {nullptr, nullptr},
  };
  lua_newtable(L);
  for (const luaL_Reg *hook = hooks; hook->name != nullptr; ++hook) {
    lua_pushlightuserdata(L, &allocator);
    lua_pushcclosure(L, hook->func, 1);
    lua_setfield(L, -2, hook->name);
  }
  lua_setglobal(L, "testhost");
}

std::string program_dir() {
  char path[MAX_PATH];
  const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string dir(path, length);
  const auto slash = dir.find_last_of("\\/");
  // "C:\tools\host.exe" gives "C:\tools".
  return slash == std::string::npos ? std::string(".") : dir.substr(0, slash);
}

}  // namespace host
