# Wine as the emulator for the Windows programs of the build.
find_program(VELLUM_WINE NAMES wine REQUIRED)
find_program(VELLUM_WINESERVER NAMES wineserver PATHS /usr/lib/wine REQUIRED)
set(VELLUM_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
configure_file(${CMAKE_CURRENT_LIST_DIR}/wine-run.in ${CMAKE_BINARY_DIR}/wine-run
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE
               @ONLY)
set(VELLUM_WINE_RUN ${CMAKE_BINARY_DIR}/wine-run)
configure_file(${CMAKE_CURRENT_LIST_DIR}/wine-session.in ${CMAKE_BINARY_DIR}/wine-session
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE
               @ONLY)
set(VELLUM_WINE_SESSION ${CMAKE_BINARY_DIR}/wine-session)
set(CMAKE_CROSSCOMPILING_EMULATOR ${VELLUM_WINE_RUN})

# Windows paths for files of this machine, through Wine's Z: drive.
function(vellum_windows_path out path)
  set(${out} "Z:${path}" PARENT_SCOPE)
endfunction()
