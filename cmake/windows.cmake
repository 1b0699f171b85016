# The Windows build: the plug-in, the host program, and the tests that run
# them under wine.
set(PELORIN_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
configure_file(${CMAKE_CURRENT_LIST_DIR}/wine-run.in ${CMAKE_BINARY_DIR}/wine-run
  @ONLY FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(PELORIN_WINE_RUN ${CMAKE_BINARY_DIR}/wine-run)
# Test programs of this build run through it.
set(CMAKE_CROSSCOMPILING_EMULATOR ${PELORIN_WINE_RUN})

# The first start of wine fills the prefix, in which no crash debugger
# starts (wine-run says how); every wine test waits for it.
add_test(NAME wine_prefix COMMAND ${PELORIN_WINE_RUN} --prepare)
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

# A program that faults fails within seconds instead of waiting for a
# debugger: crash_test starts a child that reads through a null pointer and
# checks that it ends of the fault. The debugger's report in the output
# fails the test too.
add_executable(crash_test ${PROJECT_SOURCE_DIR}/tests/wine/crash_test.cpp)
target_compile_options(crash_test PRIVATE -Wall -Wextra -Werror -O1)
target_link_options(crash_test PRIVATE -static -static-libgcc -static-libstdc++)
pelorin_add_wine_test(wine_crash_fails_fast COMMAND crash_test)
set_tests_properties(wine_crash_fails_fast PROPERTIES TIMEOUT 30
  PASS_REGULAR_EXPRESSION "all checks passed"
  FAIL_REGULAR_EXPRESSION "Register dump:;Backtrace:")

add_subdirectory(plugin)
add_subdirectory(tools/spihost)
add_subdirectory(tests/wine)
add_subdirectory(tests/hostile)
add_subdirectory(tests/diff)
add_subdirectory(bench/wine)
