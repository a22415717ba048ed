// The pieces of the engine's Windows host that plugins meet: a Lua state,
// and require finding "<name>.dll" in the plugin folder.
#pragma once

#include <string>

extern "C" {
#include "lua.h"
}

namespace host {

// Counts allocations and can be told to refuse one, so that Lua's memory
// error can be provoked on demand.
struct Allocator {
  long allocations = 0;   // requests for new or larger blocks so far
  long fail_at = 0;       // refuse the request with this number; 0: never
  long refused = 0;

  // Refuse the k-th request for memory from now on (k >= 1); 0 disarms.
  void fail_in(long k) { fail_at = k > 0 ? allocations + k : 0; }
};

// A state with the standard libraries open, allocating through `allocator`.
lua_State *new_state(Allocator &allocator);

// Lets require "a.b" load "<plugin_dir>\a.b.dll" and call its "luaopen_a_b"
// with the module name, ahead of Lua's own searchers.
void install_plugin_searcher(lua_State *L, const std::string &plugin_dir);

// A state as new_state makes it, where require finds plugins in the running
// program's folder, with `module` required and its table in the global
// `global`. Null only when no state can be made; when require fails, the
// state is still returned and `error` holds Lua's message (else it is empty).
lua_State *new_state_with_plugin(Allocator &allocator, const char *module, const char *global,
                                 std::string &error);

// Registers the global table `testhost`: allocation failure on demand, and
// closeclipboard(), true when the calling thread still had the clipboard open
// (which it then closes).
void open_test_hooks(lua_State *L, Allocator &allocator);

// The folder holding the running program.
std::string program_dir();

}  // namespace host
