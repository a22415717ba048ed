# Lua 5.1.5 from Debian's lua5.1 source package, built as the host's 32-bit lua.dll.
#
# apt-get source checks the package against Debian's signed archive indexes.
# Nothing of Lua's source lives in this repository; it is unpacked into the
# build tree on first configure (or taken from LUA_SOURCE_DIR).

set(LUA_SOURCE_DIR "" CACHE PATH "Unpacked Lua 5.1.5 source tree (fetched with apt-get source when empty)")

if(NOT LUA_SOURCE_DIR)
  set(lua_fetch_dir ${CMAKE_BINARY_DIR}/_deps/lua5.1)
  if(NOT EXISTS ${lua_fetch_dir}/lua5.1-5.1.5/src/lua.h)
    file(MAKE_DIRECTORY ${lua_fetch_dir})
    message(STATUS "Fetching Lua 5.1 with apt-get source lua5.1")
    execute_process(
      COMMAND apt-get source --quiet lua5.1
      WORKING_DIRECTORY ${lua_fetch_dir}
      RESULT_VARIABLE lua_fetch_result
      OUTPUT_FILE ${lua_fetch_dir}/apt-get-source.log
      ERROR_FILE ${lua_fetch_dir}/apt-get-source.log)
    if(NOT lua_fetch_result EQUAL 0 OR NOT EXISTS ${lua_fetch_dir}/lua5.1-5.1.5/src/lua.h)
      message(FATAL_ERROR "apt-get source lua5.1 failed (see ${lua_fetch_dir}/apt-get-source.log); "
                          "a deb-src entry and apt-get update are needed, which scripts/setup provides")
    endif()
  endif()
  set(LUA_SOURCE_DIR ${lua_fetch_dir}/lua5.1-5.1.5 CACHE PATH "" FORCE)
endif()

file(STRINGS ${LUA_SOURCE_DIR}/src/lua.h lua_release REGEX "#define LUA_RELEASE")
if(NOT lua_release MATCHES "\"Lua 5\\.1\\.5\"")
  message(FATAL_ERROR "${LUA_SOURCE_DIR} is not Lua 5.1.5 (${lua_release})")
endif()

set(LUA_INCLUDE_DIR ${LUA_SOURCE_DIR}/src)
set(lua_core lapi lcode ldebug ldo ldump lfunc lgc llex lmem lobject lopcodes
             lparser lstate lstring ltable ltm lundump lvm lzio
             lauxlib lbaselib ldblib liolib lmathlib loslib ltablib lstrlib loadlib linit)
list(TRANSFORM lua_core PREPEND ${LUA_SOURCE_DIR}/src/)
list(TRANSFORM lua_core APPEND .c)

add_library(lua SHARED ${lua_core})
set_target_properties(lua PROPERTIES
  OUTPUT_NAME lua PREFIX "" IMPORT_PREFIX "lib" IMPORT_SUFFIX ".dll.a"
  C_STANDARD 99)
target_compile_options(lua PRIVATE -O2 -w)
target_link_options(lua PRIVATE -static-libgcc -s)

# Lua's headers alone, declaring the API as imported from a DLL.
add_library(lua_headers INTERFACE)
target_compile_definitions(lua_headers INTERFACE LUA_BUILD_AS_DLL)
target_include_directories(lua_headers SYSTEM INTERFACE ${LUA_INCLUDE_DIR})

target_link_libraries(lua PUBLIC lua_headers)
