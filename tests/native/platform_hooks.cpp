/*
 * Records, and on demand fails, the calls a loaded DLL makes to its imports. install walks the
 * import table, saves each known function's address in `real` and puts a wrapper in its slot. From
 * then on a call from the module lands in a wrapper, which appends to call_log first and then
 * forwards, or for most platform functions lets platform_call choose by mode. The log, the modes
 * and the substitute handle are plain globals without a lock, so the module should be called from
 * one thread at a time. reset clears those three but leaves the wrappers in place.
 */
#include "platform_hooks.h"

#include <cstring>
#include <map>
#include <type_traits>

extern "C" {
#include "lauxlib.h"
#include "lua.h"
}

namespace hooks {

namespace {

std::vector<Call> call_log;
std::map<std::string, Mode> modes;
HANDLE substitute_data = nullptr;

// Brings pointers, handles and integers to one type, so a test can compare a logged handle with
// another call's result or a size with a plain number.
template <typename T> std::intptr_t arg(T v) {
  if constexpr (std::is_pointer_v<T>)
    return reinterpret_cast<std::intptr_t>(v);
  else
    return static_cast<std::intptr_t>(v);
}

// Wrappers keep no C++ object alive across the forwarded call: Lua's errors
// unwind through them with longjmp.
template <typename... Args> void record(const char *name, Args... args) {
  call_log.push_back(Call{name, {arg(args)...}});
}

Mode mode_of(const char *name) {
  // Uses find rather than operator[], so asking for a mode adds no entry; a function without one
  // forwards.
  const auto found = modes.find(name);
  return found == modes.end() ? Mode::forward : found->second;
}

// The real functions, as the module's import table held them.
struct Originals {
  // Field names must equal the imported names, since HOOK builds both `real.fn` and `hook_fn` from
  // one token. install fills a field before its wrapper can be reached, so a wrapper does not meet
  // a null pointer.
  BOOL(WINAPI *OpenClipboard)(HWND);
  BOOL(WINAPI *EmptyClipboard)();
  HANDLE(WINAPI *GetClipboardData)(UINT);
  HANDLE(WINAPI *SetClipboardData)(UINT, HANDLE);
  BOOL(WINAPI *CloseClipboard)();
  HGLOBAL(WINAPI *GlobalAlloc)(UINT, SIZE_T);
  LPVOID(WINAPI *GlobalLock)(HGLOBAL);
  BOOL(WINAPI *GlobalUnlock)(HGLOBAL);
  SIZE_T(WINAPI *GlobalSize)(HGLOBAL);
  HGLOBAL(WINAPI *GlobalFree)(HGLOBAL);
  void *(__cdecl *memcpy)(void *, const void *, size_t);
  const void *(__cdecl *memchr)(const void *, int, size_t);
  void (*lua_settop)(lua_State *, int);
  int (*lua_gettop)(lua_State *);
  void (*lua_pushstring)(lua_State *, const char *);
  void (*lua_pushboolean)(lua_State *, int);
  void (*lua_insert)(lua_State *, int);
  size_t (*lua_objlen)(lua_State *, int);
  const char *(*lua_tolstring)(lua_State *, int, size_t *);
  void (*lua_createtable)(lua_State *, int, int);
  void (*luaL_register)(lua_State *, const char *, const luaL_Reg *);
} real;

// A platform call that can be made to fail: `failure` is its failure value.
// What it returns to the module is noted in its log entry, the last one.
template <typename R, typename Forward>
R platform_call(const char *name, R failure, Forward forward) {
  // Starting from the failure value lets Mode::fail just break without touching the system, while
  // forward_then_fail makes the real call and drops its answer.
  R result = failure;
  switch (mode_of(name)) {
    case Mode::fail: break;
    case Mode::forward_then_fail: forward(); break;
    case Mode::forward: result = forward(); break;
  }
  // Relies on the wrapper having called record just before, so that the last entry belongs to this
  // call.
  call_log.back().result = arg(result);
  return result;
}

BOOL WINAPI hook_OpenClipboard(HWND owner) {
  record("OpenClipboard", owner);
  return platform_call("OpenClipboard", FALSE, [&] { return real.OpenClipboard(owner); });
}
BOOL WINAPI hook_EmptyClipboard() {
  record("EmptyClipboard");
  return platform_call("EmptyClipboard", FALSE, [&] { return real.EmptyClipboard(); });
}
HANDLE WINAPI hook_GetClipboardData(UINT format) {
  record("GetClipboardData", format);
  // A substitute wins over any mode set for this function, and the entry's result stays 0 because
  // platform_call is not reached.
  if (substitute_data != nullptr) return substitute_data;
  return platform_call("GetClipboardData", HANDLE{}, [&] { return real.GetClipboardData(format); });
}
HANDLE WINAPI hook_SetClipboardData(UINT format, HANDLE data) {
  record("SetClipboardData", format, data);
  // In Mode::fail the system never sees the block, so it still belongs to the module. With
  // forward_then_fail the system may have taken it although the module is told otherwise.
  return platform_call("SetClipboardData", HANDLE{}, [&] { return real.SetClipboardData(format, data); });
}
BOOL WINAPI hook_CloseClipboard() {
  record("CloseClipboard");
  // Mode::fail would leave the clipboard really open; forward_then_fail closes it and only reports
  // failure.
  return platform_call("CloseClipboard", FALSE, [&] { return real.CloseClipboard(); });
}
HGLOBAL WINAPI hook_GlobalAlloc(UINT flags, SIZE_T size) {
  record("GlobalAlloc", flags, size);
  return platform_call("GlobalAlloc", HGLOBAL{}, [&] { return real.GlobalAlloc(flags, size); });
}
LPVOID WINAPI hook_GlobalLock(HGLOBAL block) {
  record("GlobalLock", block);
  return platform_call("GlobalLock", LPVOID{}, [&] { return real.GlobalLock(block); });
}
BOOL WINAPI hook_GlobalUnlock(HGLOBAL block) {
  record("GlobalUnlock", block);
  // The real function also returns FALSE when the last lock is released, so a logged 0 is no sign
  // of an error by itself.
  return platform_call("GlobalUnlock", FALSE, [&] { return real.GlobalUnlock(block); });
}
SIZE_T WINAPI hook_GlobalSize(HGLOBAL block) {
  record("GlobalSize", block);
  return platform_call("GlobalSize", SIZE_T{}, [&] { return real.GlobalSize(block); });
}
HGLOBAL WINAPI hook_GlobalFree(HGLOBAL block) {
  record("GlobalFree", block);
  // Goes straight to the real function: a mode set for GlobalFree has no effect and the entry's
  // result stays 0.
  return real.GlobalFree(block);
}
void *__cdecl hook_memcpy(void *dest, const void *src, size_t size) {
  record("memcpy", dest, src, size);
  return real.memcpy(dest, src, size);
}
const void *__cdecl hook_memchr(const void *p, int c, size_t size) {
  record("memchr", p, c, size);
  return real.memchr(p, c, size);
}

void hook_lua_settop(lua_State *L, int index) {
  // The Lua wrappers leave the state out of the log, so args[0] is the first argument after L.
  // Logging comes before forwarding, so a call that raises a Lua error is still recorded.
  record("lua_settop", index);
  real.lua_settop(L, index);
}
int hook_lua_gettop(lua_State *L) {
  record("lua_gettop");
  return real.lua_gettop(L);
}
void hook_lua_pushstring(lua_State *L, const char *s) {
  // Logs the pointer, not the text, so the entry says nothing about the characters once the string
  // is gone.
  record("lua_pushstring", s);
  real.lua_pushstring(L, s);
}
void hook_lua_pushboolean(lua_State *L, int b) {
  record("lua_pushboolean", b);
  real.lua_pushboolean(L, b);
}
void hook_lua_insert(lua_State *L, int index) {
  record("lua_insert", index);
  real.lua_insert(L, index);
}
size_t hook_lua_objlen(lua_State *L, int index) {
  record("lua_objlen", index);
  return real.lua_objlen(L, index);
}
const char *hook_lua_tolstring(lua_State *L, int index, size_t *length) {
  record("lua_tolstring", index, length);
  return real.lua_tolstring(L, index, length);
}
void hook_lua_createtable(lua_State *L, int narr, int nrec) {
  record("lua_createtable", narr, nrec);
  real.lua_createtable(L, narr, nrec);
}
void hook_luaL_register(lua_State *L, const char *name, const luaL_Reg *list) {
  record("luaL_register", name, list);
  real.luaL_register(L, name, list);
}

struct Hook {
  const char *dll;
  const char *name;
  void *wrapper;
  void *original;  // address of the matching field of `real`
};

// From one name this makes the string to look for, the wrapper's address and the place to save the
// original.
#define HOOK(dll, fn) Hook{dll, #fn, reinterpret_cast<void *>(&hook_##fn), &real.fn}

const Hook all_hooks[] = {
    HOOK("USER32.dll", OpenClipboard),   HOOK("USER32.dll", EmptyClipboard),
    HOOK("USER32.dll", GetClipboardData), HOOK("USER32.dll", SetClipboardData),
    HOOK("USER32.dll", CloseClipboard),  HOOK("KERNEL32.dll", GlobalAlloc),
    HOOK("KERNEL32.dll", GlobalLock),    HOOK("KERNEL32.dll", GlobalUnlock),
    HOOK("KERNEL32.dll", GlobalSize),    HOOK("KERNEL32.dll", GlobalFree),
    HOOK("msvcrt.dll", memcpy),          HOOK("msvcrt.dll", memchr),
    HOOK("lua.dll", lua_settop),         HOOK("lua.dll", lua_gettop),
    HOOK("lua.dll", lua_pushstring),     HOOK("lua.dll", lua_pushboolean),
    HOOK("lua.dll", lua_insert),         HOOK("lua.dll", lua_objlen),
    HOOK("lua.dll", lua_tolstring),      HOOK("lua.dll", lua_createtable),
    HOOK("lua.dll", luaL_register),
};

#undef HOOK

// DLL names are matched without regard to case, as Windows treats them, but function names
// exactly, as exports are case-sensitive. Null means the import is left alone.
const Hook *find_hook(const char *dll, const char *name) {
  for (const Hook &hook : all_hooks)
    if (_stricmp(hook.dll, dll) == 0 && std::strcmp(hook.name, name) == 0) return &hook;
  return nullptr;
}

void patch(void **slot, void *value) {
  DWORD old_protection;
  // The import table may be read-only once the DLL is loaded, and writing to it then would fault.
  // The old protection is put back afterwards.
  VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &old_protection);
  *slot = value;
  VirtualProtect(slot, sizeof *slot, old_protection, &old_protection);
  FlushInstructionCache(GetCurrentProcess(), slot, sizeof *slot);
}

}  // namespace

std::set<std::string> install(HMODULE module) {
  static std::set<std::string> installed;
  static HMODULE installed_in = nullptr;
  // A second pass over the same module would save the wrappers as the originals, and each wrapper
  // would then call itself without end.
  if (installed_in == module) return installed;
  installed.clear();
  installed_in = module;

  auto *base = reinterpret_cast<BYTE *>(module);
  auto *dos = reinterpret_cast<IMAGE_DOS_HEADER *>(base);
  auto *nt = reinterpret_cast<IMAGE_NT_HEADERS32 *>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY &imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  // Addresses in the headers are offsets from the load base. The descriptor list ends at an entry
  // whose Name is 0.
  for (auto *desc = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR *>(base + imports.VirtualAddress);
       desc->Name != 0; ++desc) {
    const char *dll = reinterpret_cast<const char *>(base + desc->Name);
    // Two parallel arrays: this one still holds the names, while the loader has overwritten the
    // other with function addresses. They must advance together.
    auto *names = reinterpret_cast<IMAGE_THUNK_DATA32 *>(base + desc->OriginalFirstThunk);
    auto *slots = reinterpret_cast<IMAGE_THUNK_DATA32 *>(base + desc->FirstThunk);
    for (; names->u1.AddressOfData != 0; ++names, ++slots) {
      // An import by ordinal carries no name to look up.
      if (IMAGE_SNAP_BY_ORDINAL32(names->u1.Ordinal)) continue;
      auto *by_name = reinterpret_cast<IMAGE_IMPORT_BY_NAME *>(base + names->u1.AddressOfData);
      const char *name = reinterpret_cast<const char *>(by_name->Name);
      const Hook *hook = find_hook(dll, name);
      if (hook == nullptr) continue;
      // The original is saved before the slot is patched, so the wrapper has somewhere to forward
      // to from its first call.
      void **slot = reinterpret_cast<void **>(&slots->u1.Function);
      *static_cast<void **>(hook->original) = *slot;
      patch(slot, hook->wrapper);
      installed.insert(name);
    }
  }
  return installed;
}

// Refers to the live log: later calls add to it and reset empties it, so copy it to keep it.
const std::vector<Call> &calls() { return call_log; }

std::vector<std::string> call_names() {
  std::vector<std::string> names;
  for (const Call &call : call_log) names.push_back(call.name);
  return names;
}

void reset() {
  call_log.clear();
  modes.clear();
  substitute_data = nullptr;
}

// The name is not checked. One that no wrapper looks up changes nothing, and the call simply
// forwards.
void set_mode(const std::string &function, Mode mode) { modes[function] = mode; }

void substitute_clipboard_data(HANDLE data) { substitute_data = data; }

}  // namespace hooks
