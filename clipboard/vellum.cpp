/*
** plugin.vellum: the Windows clipboard as 8-bit text (CF_TEXT) for Lua 5.1.
**
** Every function opens the clipboard without an owner window, does its work
** and closes it again before it returns. Failures are results, never Lua
** errors. All of Lua comes from the host's lua.dll.
**
** No handler is set around the Lua calls made with the clipboard open: should
** Lua raise its memory error there, the clipboard stays open on this thread
** until the thread's next call of either function, which closes it.
*/

#include <windows.h>
#include <string.h>

extern "C" {
#include "lua.h"
#include "lauxlib.h"
}


/*
** CF_TEXT data is another application's memory: the format promises a NUL,
** but a block without one must not make us read past its end. A block made
** to measure ends in its NUL, so the last byte settles the common case.
*/
static bool holds_terminator (const char *text, SIZE_T size) {
  if (size == 0) return false;
  return text[size - 1] == '\0' || memchr(text, '\0', size - 1) != NULL;
}


static int clipboard_GetText (lua_State *L) {
  int ok = 0;
  lua_settop(L, 0);  /* arguments are ignored */
  if (OpenClipboard(NULL)) {
    HANDLE data = GetClipboardData(CF_TEXT);
    if (data != NULL) {
      const char *text = static_cast<const char *>(GlobalLock(data));
      if (text != NULL) {
        if (holds_terminator(text, GlobalSize(data))) {
          ok = 1;
          lua_pushstring(L, text);  /* Lua's copy; the block is read locked */
        }
        GlobalUnlock(data);
      }
    }
    CloseClipboard();
  }
  lua_pushboolean(L, ok);
  if (ok) lua_insert(L, -2);  /* true, text */
  return lua_gettop(L);
}


/*
** Fills the block with the n bytes at text and the NUL behind them, and hands
** it to the clipboard; the clipboard owns it only when that succeeds.
*/
static bool place_text (HGLOBAL block, const char *text, size_t n) {
  char *dest = static_cast<char *>(GlobalLock(block));
  if (dest == NULL) return false;
  memcpy(dest, text, n + 1);
  GlobalUnlock(block);
  return SetClipboardData(CF_TEXT, block) != NULL;
}


static int clipboard_SetText (lua_State *L) {
  int ok = 0;
  if (OpenClipboard(NULL)) {
    if (EmptyClipboard()) {
      size_t n = lua_objlen(L, 1);  /* a number becomes its string here */
      HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, n + 1);
      if (block != NULL) {
        const char *text = lua_tolstring(L, 1, NULL);  /* NULL: not text */
        ok = text != NULL && place_text(block, text, n);
        if (!ok) GlobalFree(block);  /* the clipboard did not take it */
      }
    }
    CloseClipboard();
  }
  lua_pushboolean(L, ok);
  return 1;
}


static const luaL_Reg clipboard_functions[] = {
  {"GetText", clipboard_GetText},
  {"SetText", clipboard_SetText},
  {NULL, NULL}
};


/* Called by its C name from the runtime's DLL start-up, which is the entry point. */
extern "C" BOOL WINAPI DllMain (HINSTANCE, DWORD, LPVOID) {
  return TRUE;
}


/* The one export: Lua's name for the opening function of "plugin.vellum". */
extern "C" int luaopen_plugin_vellum (lua_State *L) {
  lua_createtable(L, 0, 0);
  luaL_register(L, NULL, clipboard_functions);
  return 1;
}
