# The Windows build: the plug-in, the host program, and the tests that run
# them under wine.
set(PELORIN_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
configure_file(${CMAKE_CURRENT_LIST_DIR}/wine-run.in ${CMAKE_BINARY_DIR}/wine-run
  @ONLY FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(PELORIN_WINE_RUN ${CMAKE_BINARY_DIR}/wine-run)
# Test programs of this build run through it.
set(CMAKE_CROSSCOMPILING_EMULATOR ${PELORIN_WINE_RUN})

# The first start of wine fills the prefix; every wine test waits for it.
add_test(NAME wine_prefix COMMAND ${PELORIN_WINE_RUN} cmd /c exit)
set_tests_properties(wine_prefix PROPERTIES FIXTURES_SETUP wine TIMEOUT 600)

# pelorin_add_wine_test(<name> COMMAND <cmd>...): a test that needs the prefix.
# A COMMAND that names an executable target of this build runs under wine.
function(pelorin_add_wine_test name)
  add_test(NAME ${name} ${ARGN})
  set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED wine
    ENVIRONMENT "PELORIN_WINE_RUN=${PELORIN_WINE_RUN};WINEDEBUG=-all;WINEPREFIX=${PELORIN_WINEPREFIX}")
endfunction()

# Host-side compiler flags of every Windows target: no exceptions cross the
# DLL boundary, no run-time type information, nothing to unwind.
set(PELORIN_WIN_FLAGS -fno-exceptions -fno-rtti -fno-asynchronous-unwind-tables)

add_subdirectory(plugin)
add_subdirectory(tools/spihost)
add_subdirectory(tests/wine)
add_subdirectory(tests/hostile)
add_subdirectory(tests/diff)
add_subdirectory(bench/wine)
