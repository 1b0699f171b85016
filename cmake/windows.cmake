# A Windows build, of the one module of its toolchain file's width and
# processor: the plug-in, the host program, and the tests that run them
# under wine.
set(PELORIN_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
# The ARM64 tree runs Debian's arm64 wine in an arm64 root through qemu
# (scripts/arm64-route.sh): its wine-run puts the route's wine and wineserver
# first in PATH, with the source and build folders seen at their own paths
# in the root. Where the machine cannot run the route (PELORIN_ARM64_ROUTE
# empty, see CMakeLists.txt), wine-run says so and every test of the tree is
# skipped; the module is still built and its PE checked.
set(PELORIN_WINE_BIN "")
set(PELORIN_WINE_SKIP "")
if(PELORIN_ARM64)
  if(PELORIN_ARM64_ROUTE)
    set(PELORIN_WINE_BIN ${PELORIN_ARM64_ROUTE}/bin)
  else()
    set(PELORIN_WINE_SKIP "ARM64 wine tests skipped: this machine cannot run the arm64 route")
  endif()
  set(PELORIN_ARM64_BINDS "${PROJECT_SOURCE_DIR}:${CMAKE_BINARY_DIR}")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/wine-run.in ${CMAKE_BINARY_DIR}/wine-run
  @ONLY FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(PELORIN_WINE_RUN ${CMAKE_BINARY_DIR}/wine-run)
# Test programs of this build run through it.
set(CMAKE_CROSSCOMPILING_EMULATOR ${PELORIN_WINE_RUN})

# Every test of this tree carries the tree's name in its own
# (win32_wine_rle_test, win64_wine_rle_test, winarm64_wine_rle_test): the
# native build's ctest runs the tests of all three trees together, and the
# names must not collide. So does
# the fixture that prepares this tree's prefix, which only its own tests
# wait for.
if(PELORIN_ARM64)
  set(PELORIN_WIDTH winarm64)
elseif(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(PELORIN_WIDTH win64)
else()
  set(PELORIN_WIDTH win32)
endif()
set(PELORIN_TEST_PREFIX ${PELORIN_WIDTH}_)
set(PELORIN_WINE_FIXTURE ${PELORIN_WIDTH}_wine)

# The first start of wine fills the prefix, in which no crash debugger
# starts (wine-run says how); every wine test waits for it. 64-bit programs
# run only in a prefix that 64-bit wine made (WINEARCH win64, the 32-bit
# system beside the 64-bit one in syswow64): in the 64-bit tree the setup
# asks for one and fails plainly when the prefix is of another kind.
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  add_test(NAME ${PELORIN_TEST_PREFIX}wine_prefix
    COMMAND sh -c "\"$0\" --prepare; made=$?; test -d \"$1/drive_c/windows/syswow64\" || { echo \"$1 is no 64-bit wine prefix\"; exit 1; }; exit $made"
      ${PELORIN_WINE_RUN} ${PELORIN_WINEPREFIX})
  set_tests_properties(${PELORIN_TEST_PREFIX}wine_prefix PROPERTIES ENVIRONMENT WINEARCH=win64)
else()
  add_test(NAME ${PELORIN_TEST_PREFIX}wine_prefix COMMAND ${PELORIN_WINE_RUN} --prepare)
endif()
set_tests_properties(${PELORIN_TEST_PREFIX}wine_prefix PROPERTIES
  FIXTURES_SETUP ${PELORIN_WINE_FIXTURE} TIMEOUT 600)

# pelorin_wine_test_skips(<test>...): where this tree cannot run wine (the
# ARM64 tree without its route), the tests count as skipped: wine-run says
# so and ends with 77.
function(pelorin_wine_test_skips)
  if(PELORIN_WINE_SKIP)
    set_tests_properties(${ARGN} PROPERTIES SKIP_RETURN_CODE 77
      SKIP_REGULAR_EXPRESSION "ARM64 wine tests skipped")
  endif()
endfunction()
pelorin_wine_test_skips(${PELORIN_TEST_PREFIX}wine_prefix)

# pelorin_add_wine_test(<name> COMMAND <cmd>...): the test
# ${PELORIN_TEST_PREFIX}<name>, which needs the prefix; set its further
# properties by that name. A COMMAND that names an executable target of
# this build runs under wine.
function(pelorin_add_wine_test name)
  set(test ${PELORIN_TEST_PREFIX}${name})
  add_test(NAME ${test} ${ARGN})
  set_tests_properties(${test} PROPERTIES FIXTURES_REQUIRED ${PELORIN_WINE_FIXTURE}
    ENVIRONMENT "PELORIN_WINE_RUN=${PELORIN_WINE_RUN};WINEDEBUG=-all;WINEPREFIX=${PELORIN_WINEPREFIX}")
  pelorin_wine_test_skips(${test})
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
if(PELORIN_WINE_SKIP)
  set_target_properties(crash_test PROPERTIES EXCLUDE_FROM_ALL ON)
endif()
pelorin_add_wine_test(wine_crash_fails_fast COMMAND crash_test)
set_tests_properties(${PELORIN_TEST_PREFIX}wine_crash_fails_fast PROPERTIES TIMEOUT 90
  PASS_REGULAR_EXPRESSION "all checks passed"
  FAIL_REGULAR_EXPRESSION "Register dump:;Backtrace:")

add_subdirectory(plugin)
# The system's codecs for the JPEG and PNG streams that a bitmap may carry.
target_sources(pelorin PRIVATE ${PROJECT_SOURCE_DIR}/platform/codecs_win32.cpp)
if(PELORIN_ARM64)
  # The module's PE as the loader reads it, against the 64-bit module's
  # export list: needs no wine, so it runs on every machine.
  add_test(NAME ${PELORIN_TEST_PREFIX}pe_layout
    COMMAND /usr/bin/python3 ${PROJECT_SOURCE_DIR}/tests/wine/arm64_pe_test.py
      $<TARGET_FILE:pelorin> ${PROJECT_SOURCE_DIR}/plugin/pelorin64.def)
  set_tests_properties(${PELORIN_TEST_PREFIX}pe_layout PROPERTIES PASS_REGULAR_EXPRESSION "all checks passed")
endif()
if(PELORIN_WINE_SKIP)
  # Without the route's C and C++ runtime no test program is built; the
  # tests are registered all the same, and skipped.
  set(exclude EXCLUDE_FROM_ALL)
else()
  set(exclude "")
endif()
add_subdirectory(tools/spihost ${exclude})
add_subdirectory(tests/wine ${exclude})
add_subdirectory(tests/diff ${exclude})
if(PELORIN_ARM64)
  add_subdirectory(tests/arm64 ${exclude})
else()
  # No speed goal for the ARM64 module: an emulator says nothing of it.
  add_subdirectory(bench/wine)
endif()
