// vellum-host: a small stand-in for the engine's Windows host.
//
//   vellum-host [--plugins DIR] [--test-hooks] SCRIPT [ARGS...]
//
// Runs SCRIPT in a fresh Lua 5.1 state with the standard libraries, where
// require "plugin.x" loads "plugin.x.dll" from the plugin folder (by default
// the folder of this program, beside lua.dll). A failing script prints its
// error and makes the exit status non-zero.

#include "plugin_host.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" {
#include "lauxlib.h"
}

namespace {

int usage() {
  std::fprintf(stderr, "usage: vellum-host [--plugins DIR] [--test-hooks] SCRIPT [ARGS...]\n");
  return 2;
}

int traceback(lua_State *L) {
  lua_getglobal(L, "debug");
  lua_getfield(L, -1, "traceback");
  lua_pushvalue(L, 1);
  lua_pushinteger(L, 2);
  lua_call(L, 2, 1);
  return 1;
}

int run_script(lua_State *L, const char *script, int argc, char **argv) {
  lua_createtable(L, argc, 1);  // arg, as lua.c makes it
  lua_pushstring(L, script);
  lua_rawseti(L, -2, 0);
  for (int i = 0; i < argc; ++i) {
    lua_pushstring(L, argv[i]);
    lua_rawseti(L, -2, i + 1);
  }
  lua_setglobal(L, "arg");

  lua_pushcfunction(L, traceback);
  if (luaL_loadfile(L, script) != 0) return 1;
  for (int i = 0; i < argc; ++i) lua_pushstring(L, argv[i]);
  return lua_pcall(L, argc, 0, 1) != 0 ? 1 : 0;
}

}  // namespace

int main(int argc, char **argv) {
  std::string plugin_dir = host::program_dir();
  bool test_hooks = false;
  int i = 1;
  for (; i < argc && argv[i][0] == '-' && argv[i][1] == '-'; ++i) {
    if (std::strcmp(argv[i], "--plugins") == 0 && i + 1 < argc)
      plugin_dir = argv[++i];
    else if (std::strcmp(argv[i], "--test-hooks") == 0)
      test_hooks = true;
    else
      return usage();
  }
  if (i >= argc) return usage();

  host::Allocator allocator;
  lua_State *L = host::new_state(allocator);
  if (L == nullptr) {
    std::fprintf(stderr, "vellum-host: cannot create a Lua state\n");
    return EXIT_FAILURE;
  }
  host::install_plugin_searcher(L, plugin_dir);
  if (test_hooks) host::open_test_hooks(L, allocator);

  const int failed = run_script(L, argv[i], argc - i - 1, argv + i + 1);
  if (failed) {
    const char *message = lua_tostring(L, -1);
    std::fprintf(stderr, "vellum-host: %s\n", message ? message : "(error object is not a string)");
  }
  std::fflush(stdout);
  lua_close(L);
  return failed ? EXIT_FAILURE : EXIT_SUCCESS;
}
