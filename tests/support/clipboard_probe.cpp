#include "clipboard_probe.h"

#include <windows.h>

#include <thread>

namespace probe {

namespace {

// Runs `with_clipboard` (when the clipboard opens) on a fresh thread that owns
// a message-only window, which needs no display.
template <typename Work>
bool open_for_window(Work with_clipboard) {
  bool opened = false;
  std::thread([&] {
    HWND window = CreateWindowExA(0, "STATIC", "vellum clipboard probe", 0, 0, 0, 0, 0,
                                  HWND_MESSAGE, nullptr, nullptr, nullptr);
    if (window == nullptr) return;
    if (OpenClipboard(window)) {
      opened = with_clipboard();
      CloseClipboard();
    }
    DestroyWindow(window);
  }).join();
  return opened;
}

}  // namespace

bool clipboard_opens_for_window() {
  return open_for_window([] { return true; });
}

bool empty_clipboard_for_window() {
  return open_for_window([] { return EmptyClipboard() != FALSE; });
}

}  // namespace probe
