// vellum-bench: what GetText and SetText cost over the bare clipboard calls
// that they wrap, and over a plain copy of the text.
//
//   vellum-bench                      runs every case, prints a table and one
//                                     "bench ..." line per case
//   vellum-bench --time OP BYTES REPS        (child) times one case
//   vellum-bench --memory OP BYTES module|bare  (child) peak memory of one call
//
// Every figure is a ratio of two measurements made in the same run, so runs on
// different machines can be compared. Times are medians over interleaved
// repetitions: each repetition times the module's call and the bare sequence
// side by side (taking turns at going first), then the copy, so a machine
// that slows down mid-run slows all three alike.
//
// Memory: the peak working set can only grow, so each memory figure comes from
// a fresh child process that does nothing big before the one call it
// measures. For GetText the parent places the text on the clipboard, so the
// child holds no copy of its own beforehand, as when another program put it
// there; for SetText the child makes the argument string inside the measured
// window. Either way one Lua string and one clipboard block make 2.0.

#include "plugin_host.h"

#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include "lauxlib.h"
}

namespace {

// ---- measuring --------------------------------------------------------------

long long ticks() {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return now.QuadPart;
}

double ticks_per_second() {
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  return static_cast<double>(frequency.QuadPart);
}

size_t peak_working_set() {
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
  return counters.PeakWorkingSetSize;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Keeps the compiler from dropping a copy whose result nobody reads.
void keep(const void *p) { asm volatile("" : : "r"(p) : "memory"); }

// ---- the text -----------------------------------------------------------------

// Printable bytes with no NUL, the same for every process of a run.
void fill_text(char *text, size_t n) {
  unsigned state = 12345;
  for (size_t i = 0; i < n; ++i) {
    state = state * 1103515245u + 12345u;
    text[i] = static_cast<char>(' ' + (state >> 16) % 95);
  }
  text[n] = '\0';
}

[[noreturn]] void fail(const char *what) {
  std::fprintf(stderr, "vellum-bench: %s\n", what);
  std::exit(EXIT_FAILURE);
}

// ---- the bare sequences -------------------------------------------------------

// What GetText does, straight from C++: the text ends up in an owned buffer.
char *bare_get_text() {
  char *copy = nullptr;
  if (OpenClipboard(nullptr)) {
    HANDLE data = GetClipboardData(CF_TEXT);
    if (data != nullptr) {
      if (const char *text = static_cast<const char *>(GlobalLock(data))) {
        const size_t n = std::strlen(text);
        copy = static_cast<char *>(std::malloc(n + 1));
        std::memcpy(copy, text, n + 1);
        GlobalUnlock(data);
      }
    }
    CloseClipboard();
  }
  return copy;
}

// What SetText does, straight from C++.
bool bare_set_text(const char *text, size_t n) {
  bool ok = false;
  if (OpenClipboard(nullptr)) {
    if (EmptyClipboard()) {
      if (HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, n + 1)) {
        if (char *dest = static_cast<char *>(GlobalLock(block))) {
          std::memcpy(dest, text, n + 1);
          GlobalUnlock(block);
          ok = SetClipboardData(CF_TEXT, block) != nullptr;
        }
        if (!ok) GlobalFree(block);
      }
    }
    CloseClipboard();
  }
  return ok;
}

// ---- the module, called through a Lua state -----------------------------------

struct Module {
  host::Allocator allocator;
  lua_State *L = nullptr;
  int get_text = LUA_NOREF;
  int set_text = LUA_NOREF;

  Module() {
    std::string error;
    L = host::new_state_with_plugin(allocator, "plugin.vellum", "clipboard", error);
    if (!error.empty()) fail(error.c_str());
    lua_getglobal(L, "clipboard");
    lua_getfield(L, -1, "GetText");
    get_text = luaL_ref(L, LUA_REGISTRYINDEX);
    lua_getfield(L, -1, "SetText");
    set_text = luaL_ref(L, LUA_REGISTRYINDEX);
    lua_pop(L, 1);
    collect_garbage();
  }
  ~Module() { lua_close(L); }

  // Collects everything and keeps the collector from running inside a timed
  // call: its work is Lua's garbage, not the module's.
  void collect_garbage() {
    lua_gc(L, LUA_GCCOLLECT, 0);
    lua_gc(L, LUA_GCSTOP, 0);
  }

  // GetText(); leaves its results on the stack.
  void call_get_text() {
    lua_rawgeti(L, LUA_REGISTRYINDEX, get_text);
    lua_call(L, 0, LUA_MULTRET);
  }

  // SetText(text), text a registry reference; leaves the result on the stack.
  void call_set_text(int text) {
    lua_rawgeti(L, LUA_REGISTRYINDEX, set_text);
    lua_rawgeti(L, LUA_REGISTRYINDEX, text);
    lua_call(L, 1, 1);
  }
};

// A Lua string of the benchmark's text of n bytes, as a registry reference.
int make_lua_text(lua_State *L, size_t n) {
  char *text = static_cast<char *>(std::malloc(n + 1));
  fill_text(text, n);
  lua_pushlstring(L, text, n);
  std::free(text);
  return luaL_ref(L, LUA_REGISTRYINDEX);
}

void check_get_text_result(lua_State *L, size_t n) {
  if (lua_gettop(L) != 2 || !lua_toboolean(L, 1) || lua_objlen(L, 2) != n)
    fail("GetText did not return the text on the clipboard");
}

// ---- child: one case's peak memory --------------------------------------------

int measure_memory(const std::string &op, size_t n, bool through_module) {
  Module module;
  // A process's first clipboard call sets up its window station under Wine,
  // some 2.3 MB once: not part of any one call's cost.
  if (OpenClipboard(nullptr)) CloseClipboard();
  size_t before = 0, after = 0;
  if (op == "GetText") {
    before = peak_working_set();
    if (through_module) {
      module.call_get_text();
      check_get_text_result(module.L, n);
    } else {
      char *copy = bare_get_text();
      if (copy == nullptr || std::strlen(copy) != n) fail("the clipboard lost the text");
      keep(copy);
    }
    after = peak_working_set();
  } else {
    before = peak_working_set();
    const int text = make_lua_text(module.L, n);
    if (through_module) {
      module.call_set_text(text);
      if (!lua_toboolean(module.L, -1)) fail("SetText returned false");
    } else {
      lua_rawgeti(module.L, LUA_REGISTRYINDEX, text);
      if (!bare_set_text(lua_tostring(module.L, -1), n)) fail("the bare SetText failed");
    }
    after = peak_working_set();
  }
  std::printf("memory %lu\n", static_cast<unsigned long>(after - before));
  return EXIT_SUCCESS;
}

// ---- child: one case's times --------------------------------------------------

// Copies per timed repetition of the plain copy, so that even 16 bytes take
// long enough to be timed.
size_t copies_per_repetition(size_t n) { return std::max<size_t>(1, (256u << 10) / (n + 1)); }

int measure_time(const std::string &op, size_t n, int repetitions) {
  Module module;
  lua_State *L = module.L;
  const int warm_up = std::max(2, repetitions / 20);
  std::vector<double> module_ticks, bare_ticks, copy_ticks;

  const int text = op == "SetText" ? make_lua_text(L, n) : LUA_NOREF;
  std::vector<char> source(n + 1), dest(n + 1);
  fill_text(source.data(), n);
  const char *argument = source.data();  // what the bare SetText copies from
  if (op == "SetText") {  // the same bytes as the module: the Lua string's own
    lua_rawgeti(L, LUA_REGISTRYINDEX, text);
    argument = lua_tostring(L, -1);  // the reference keeps it alive
    lua_pop(L, 1);
  }
  const size_t copies = copies_per_repetition(n);

  // The clean-up of both calls (Lua's garbage, the bare copy) waits until both
  // are timed, so that neither runs right after the other's clean-up.
  char *bare_copy = nullptr;
  bool bare_ok = true;
  auto time_module = [&] {
    const long long start = ticks();
    if (op == "GetText") module.call_get_text(); else module.call_set_text(text);
    return static_cast<double>(ticks() - start);
  };
  auto time_bare = [&] {
    const long long start = ticks();
    if (op == "GetText") bare_copy = bare_get_text(); else bare_ok = bare_set_text(argument, n);
    return static_cast<double>(ticks() - start);
  };
  auto clean_up = [&] {
    if (op == "GetText") check_get_text_result(L, n);
    else if (!lua_toboolean(L, -1)) fail("SetText returned false");
    if (op == "GetText" ? bare_copy == nullptr : !bare_ok) fail("a bare clipboard sequence failed");
    std::free(bare_copy);
    bare_copy = nullptr;
    lua_settop(L, 0);
    module.collect_garbage();
  };
  auto time_copy = [&] {
    const long long start = ticks();
    for (size_t i = 0; i < copies; ++i) {
      std::memcpy(dest.data(), source.data(), n + 1);
      keep(dest.data());
    }
    return static_cast<double>(ticks() - start) / copies;
  };

  for (int i = 0; i < warm_up + repetitions; ++i) {
    double module_time, bare_time;
    if (i % 2) {  // take turns at going first
      module_time = time_module();
      bare_time = time_bare();
    } else {
      bare_time = time_bare();
      module_time = time_module();
    }
    clean_up();
    const double copy_time = time_copy();
    if (i < warm_up) continue;
    module_ticks.push_back(module_time);
    bare_ticks.push_back(bare_time);
    copy_ticks.push_back(copy_time);
  }

  // The ratios are medians of each repetition's own ratio: the two calls of a
  // pair run next to each other, so a machine that is busy for a while (other
  // programs, the Wine server) weighs on both alike.
  std::vector<double> module_by_bare, module_by_copy;
  for (size_t i = 0; i < module_ticks.size(); ++i) {
    module_by_bare.push_back(module_ticks[i] / bare_ticks[i]);
    module_by_copy.push_back(module_ticks[i] / copy_ticks[i]);
  }
  const double to_us = 1e6 / ticks_per_second();
  std::printf("time %.3f %.3f %.5f %.4f %.2f\n", median(module_ticks) * to_us, median(bare_ticks) * to_us,
              median(copy_ticks) * to_us, median(module_by_bare), median(module_by_copy));
  return EXIT_SUCCESS;
}

// ---- parent -------------------------------------------------------------------

// Places the benchmark's text on the clipboard and keeps no copy of it.
void place_text(size_t n) {
  std::vector<char> text(n + 1);
  fill_text(text.data(), n);
  if (!bare_set_text(text.data(), n)) fail("cannot place the text on the clipboard");
}

// Runs this program with `arguments` and returns what it printed.
std::string run_child(const std::string &arguments) {
  char self[MAX_PATH];
  GetModuleFileNameA(nullptr, self, MAX_PATH);
  std::string command_line = "\"" + std::string(self) + "\" " + arguments;

  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE read_end, write_end;
  if (!CreatePipe(&read_end, &write_end, &inherit, 0)) fail("CreatePipe failed");
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);

  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = write_end;
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION child{};
  if (!CreateProcessA(nullptr, &command_line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                      &startup, &child))
    fail("cannot start a child process");
  CloseHandle(write_end);

  std::string output;
  char buffer[256];
  DWORD got;
  while (ReadFile(read_end, buffer, sizeof buffer, &got, nullptr) && got > 0) output.append(buffer, got);
  CloseHandle(read_end);
  WaitForSingleObject(child.hProcess, INFINITE);
  DWORD status = 1;
  GetExitCodeProcess(child.hProcess, &status);
  CloseHandle(child.hProcess);
  CloseHandle(child.hThread);
  if (status != 0) fail(("child failed: " + arguments).c_str());
  return output;
}

double child_memory(const std::string &op, size_t n, const char *which) {
  if (op == "GetText") place_text(n);
  unsigned long extra = 0;
  const std::string output = run_child("--memory " + op + " " + std::to_string(n) + " " + which);
  if (std::sscanf(output.c_str(), "memory %lu", &extra) != 1) fail("a child printed no figure");
  return static_cast<double>(extra) / n;
}

struct Result {
  std::string op;
  size_t bytes;
  int repetitions;
  double module_us, bare_us, copy_us;
  double module_by_bare, module_by_copy;
  double module_peak, bare_peak;
};

int run_all() {
  // Repetitions per size: a couple of minutes under Wine for the whole run.
  const struct { size_t bytes; int repetitions; } sizes[] = {
      {16, 2001}, {4 << 10, 2001}, {1 << 20, 401}, {16 << 20, 61}};

  std::vector<Result> results;
  for (const auto &size : sizes) {
    for (const std::string op : {"GetText", "SetText"}) {
      Result r{op, size.bytes, size.repetitions, 0, 0, 0, 0, 0, 0, 0};
      r.module_peak = child_memory(op, size.bytes, "module");
      r.bare_peak = child_memory(op, size.bytes, "bare");
      if (op == "GetText") place_text(size.bytes);
      const std::string output = run_child("--time " + op + " " + std::to_string(size.bytes) + " " +
                                           std::to_string(size.repetitions));
      if (std::sscanf(output.c_str(), "time %lf %lf %lf %lf %lf", &r.module_us, &r.bare_us, &r.copy_us,
                      &r.module_by_bare, &r.module_by_copy) != 5)
        fail("a child printed no times");
      results.push_back(r);
      std::fprintf(stderr, "vellum-bench: %s %lu done\n", op.c_str(), static_cast<unsigned long>(size.bytes));
    }
  }

  std::printf("%-8s %9s %5s %12s %12s %11s %12s %12s %11s %11s\n", "call", "bytes", "reps",
              "module us", "bare us", "copy us", "module/bare", "module/copy", "peak/size", "bare peak");
  for (const Result &r : results)
    std::printf("%-8s %9lu %5d %12.2f %12.2f %11.3f %12.3f %12.1f %11.2f %11.2f\n", r.op.c_str(),
                static_cast<unsigned long>(r.bytes), r.repetitions, r.module_us, r.bare_us, r.copy_us,
                r.module_by_bare, r.module_by_copy, r.module_peak, r.bare_peak);
  std::printf("\n");
  for (const Result &r : results)
    std::printf("bench %s %lu module/bare=%.3f module/copy=%.1f extra-peak/size=%.2f\n", r.op.c_str(),
                static_cast<unsigned long>(r.bytes), r.module_by_bare, r.module_by_copy, r.module_peak);
  return EXIT_SUCCESS;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc == 1) return run_all();
  const std::string mode = argv[1];
  if (argc == 5 && mode == "--time")
    return measure_time(argv[2], std::strtoul(argv[3], nullptr, 10), std::atoi(argv[4]));
  if (argc == 5 && mode == "--memory")
    return measure_memory(argv[2], std::strtoul(argv[3], nullptr, 10), std::string(argv[4]) == "module");
  std::fprintf(stderr, "usage: vellum-bench [--time OP BYTES REPS | --memory OP BYTES module|bare]\n");
  return 2;
}
