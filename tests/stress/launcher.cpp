// stress-launcher: starts several processes at once and checks that they all
// end well.
//
//   stress-launcher COUNT SECONDS PROGRAM [ARGS...]
//
// Each of COUNT processes runs PROGRAM ARGS, with every argument "%i" turned
// into the process's number (1 to COUNT). The clipboard is emptied first.
// Fails when a process is still running after SECONDS (it is then ended) or
// when one exits with a status other than 0. Whether a call left the
// clipboard open is for each process to check while it runs: once a process
// has ended, the system has closed whatever it held.

#include "clipboard_probe.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::string quoted(const std::string &argument) { return "\"" + argument + "\""; }

std::string command_line_for(int index, int argc, char **argv) {
  std::string line;
  for (int i = 0; i < argc; ++i) {
    const std::string argument = argv[i];
    if (!line.empty()) line += ' ';
    line += quoted(argument == "%i" ? std::to_string(index) : argument);
  }
  return line;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: stress-launcher COUNT SECONDS PROGRAM [ARGS...]\n");
    return 2;
  }
  const int count = std::atoi(argv[1]);
  const DWORD timeout_ms = static_cast<DWORD>(std::atoi(argv[2])) * 1000;
  if (count < 1 || count > MAXIMUM_WAIT_OBJECTS) return 2;

  if (!probe::empty_clipboard_for_window()) {
    std::fprintf(stderr, "stress-launcher: cannot empty the clipboard\n");
    return 1;
  }

  // Started suspended and let go together, so that they overlap.
  std::vector<PROCESS_INFORMATION> children;
  for (int index = 1; index <= count; ++index) {
    std::string line = command_line_for(index, argc - 3, argv + 3);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child{};
    if (!CreateProcessA(nullptr, &line[0], nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr,
                        nullptr, &startup, &child)) {
      std::fprintf(stderr, "stress-launcher: cannot start %s (error %lu)\n", line.c_str(), GetLastError());
      for (auto &started : children) TerminateProcess(started.hProcess, 1);
      return 1;
    }
    children.push_back(child);
  }
  std::vector<HANDLE> processes;
  for (auto &child : children) {
    processes.push_back(child.hProcess);
    ResumeThread(child.hThread);
  }

  bool ok = true;
  if (WaitForMultipleObjects(count, processes.data(), TRUE, timeout_ms) != WAIT_OBJECT_0) {
    std::fprintf(stderr, "stress-launcher: still running after %s s; ending them\n", argv[2]);
    for (HANDLE process : processes) TerminateProcess(process, 1);
    WaitForMultipleObjects(count, processes.data(), TRUE, 10000);
    ok = false;
  }
  for (int i = 0; i < count; ++i) {
    DWORD status = 1;
    GetExitCodeProcess(children[i].hProcess, &status);
    if (status != 0) {
      std::fprintf(stderr, "stress-launcher: process %d exited with status 0x%lx\n", i + 1, status);
      ok = false;
    }
    CloseHandle(children[i].hProcess);
    CloseHandle(children[i].hThread);
  }
  std::printf("stress-launcher: %d processes %s\n", count, ok ? "ended well" : "FAILED");
  return ok ? 0 : 1;
}
