// plugin.vellum.dll with no lua.dll in reach: Windows refuses to map it, so
// none of its code runs.

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

namespace {

std::string folder_of_this_program() {
  char path[MAX_PATH];
  const std::string full(path, GetModuleFileNameA(nullptr, path, MAX_PATH));
  return full.substr(0, full.find_last_of("\\/"));
}

TEST(LoadWithoutLua, IsRefused) {
  const std::string folder = folder_of_this_program();
  ASSERT_EQ(GetFileAttributesA((folder + "\\lua.dll").c_str()), INVALID_FILE_ATTRIBUTES)
      << "this test needs a folder without lua.dll";
  ASSERT_NE(GetFileAttributesA((folder + "\\plugin.vellum.dll").c_str()), INVALID_FILE_ATTRIBUTES);

  SetLastError(0);
  HMODULE module = LoadLibraryA((folder + "\\plugin.vellum.dll").c_str());
  const DWORD error = GetLastError();
  EXPECT_EQ(module, nullptr);
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
  EXPECT_EQ(GetModuleHandleA("plugin.vellum.dll"), nullptr);
}

}  // namespace
