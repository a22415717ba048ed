// Looks at the clipboard the way another window would.
#pragma once

namespace probe {

// Whether a window on a thread of its own can open the clipboard at once
// (it closes it again): false while any other thread holds it open. Under
// Wine an open without an owner window would not tell, as two of those may
// hold the clipboard at the same time.
bool clipboard_opens_for_window();

// Empties the clipboard from a window on a thread of its own.
bool empty_clipboard_for_window();

}  // namespace probe
