// Puts recording wrappers between the loaded plugin.vellum.dll and the
// functions it imports, by rewriting entries of its import address table.
// Every wrapper logs the call with its arguments and then forwards it, or
// fails it on demand, so that tests can check both the order of the calls
// and each failure path of the shipped binary.
#pragma once

#include <windows.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace hooks {

struct Call {
  std::string name;
  std::vector<std::intptr_t> args;
  std::intptr_t result = 0;  // what a call that can be made to fail returned to the module
};

// How a wrapped function behaves in the current test.
enum class Mode {
  forward,          // call the real function
  fail,             // don't call it; return its failure value (0 / null)
  forward_then_fail // call it, then report failure anyway
};

// Installs the wrappers into the module loaded at `module` (once per process).
// Returns the names that were found in its import table and wrapped.
std::set<std::string> install(HMODULE module);

// The calls made by the module since the last reset, in order.
const std::vector<Call> &calls();
std::vector<std::string> call_names();

// Forgets the log and puts every function back to forwarding.
void reset();

void set_mode(const std::string &function, Mode mode);

// GetClipboardData returns `data` instead of asking the clipboard.
void substitute_clipboard_data(HANDLE data);

}  // namespace hooks
