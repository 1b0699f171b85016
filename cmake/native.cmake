# The native build: the plug-in's code over the portable platform, for unit
# tests under AddressSanitizer and UndefinedBehaviorSanitizer, fuzzing (with
# clang) and benchmarks. It also drives the Windows build, so that one ctest
# runs the tests of both.

# Native builds can switch the decoders from their vector steps to the
# portable twins at run time (bmp/steps/steps.h): PELORIN_STEPS=portable.
add_compile_definitions(PELORIN_STEPS_SWITCH=1)
list(APPEND PELORIN_CORE_SOURCES ${PROJECT_SOURCE_DIR}/bmp/steps/switch.cpp)

# The ThreadSanitizer tree that the native build adds below: the module's
# code and the threads test, nothing else (tests/threads).
option(PELORIN_THREADS_ONLY "Build only the threads test, under ThreadSanitizer" OFF)
if(PELORIN_THREADS_ONLY)
  add_subdirectory(tests/threads)
  return()
endif()

# The unit tests alone, for another processor (the aarch64 tree below).
option(PELORIN_UNIT_ONLY "Build only the unit tests" OFF)

# The module's code as a library over the portable platform, and the unit
# tests over it.
macro(pelorin_add_unit_tests)
  add_library(pelorin_native STATIC ${PELORIN_CORE_SOURCES}
    ${PROJECT_SOURCE_DIR}/platform/platform_portable.cpp)
  target_include_directories(pelorin_native PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_options(pelorin_native PRIVATE ${PELORIN_WARNINGS})
  find_package(GTest REQUIRED)
  include(GoogleTest)
  add_subdirectory(tests/unit)
endmacro()

if(PELORIN_UNIT_ONLY)
  pelorin_add_unit_tests()
  return()
endif()

option(PELORIN_SANITIZE "Build with AddressSanitizer and UBSan" OFF)
option(PELORIN_WINDOWS "Also cross-build the plug-in and run its tests under wine" ON)
option(PELORIN_FUZZ "Build the libFuzzer targets (clang only)" OFF)
option(PELORIN_BENCH "Build the native benchmarks" OFF)

if(PELORIN_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer -g)
  add_link_options(-fsanitize=address,undefined)
endif()

pelorin_add_unit_tests()
add_subdirectory(tests/lint)

if(PELORIN_FUZZ)
  add_subdirectory(fuzz)
endif()
if(PELORIN_BENCH)
  add_subdirectory(bench)
endif()

# The Windows builds, one per module width, each in its own tree under the
# native one (win32: pelorin.spi, win64: pelorin.sph); ctest here also runs
# every test of both.
function(pelorin_add_windows_build name toolchain)
  set(dir ${CMAKE_BINARY_DIR}/${name})
  ExternalProject_Add(pelorin_${name}
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${dir}
    CMAKE_ARGS
      -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/${toolchain}.cmake
      -DCMAKE_BUILD_TYPE=Release
      -DPELORIN_VECTOR_STEPS=${PELORIN_VECTOR_STEPS} ${ARGN}
    INSTALL_COMMAND ""
    BUILD_ALWAYS ON
    USES_TERMINAL_BUILD ON)
  file(WRITE ${CMAKE_BINARY_DIR}/${name}-tests.cmake "subdirs(\"${dir}\")\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${CMAKE_BINARY_DIR}/${name}-tests.cmake)
endfunction()

option(PELORIN_WIN64 "Also build the 64-bit module and run its tests under 64-bit wine" ON)
# The ARM64 module (winarm64) runs its tests under arm64 wine through the
# route that scripts/arm64-route.sh prepares, whose folder is
# PELORIN_ARM64_ROUTE (scripts/test.sh passes it); without one the module is
# built, its PE checked, and its wine tests are skipped.
option(PELORIN_WINARM64 "Also build the ARM64 module and run its tests under arm64 wine" ON)
set(PELORIN_ARM64_ROUTE "" CACHE PATH "The folder of scripts/arm64-route.sh prepare; empty: no route")
set(PELORIN_ARM64_ROOT "" CACHE PATH "An arm64 root for the aarch64 unit tests (scripts/arm64-route.sh prepare)")
if(PELORIN_WINDOWS)
  include(ExternalProject)
  pelorin_add_windows_build(win32 i686-w64-mingw32)
  if(PELORIN_WIN64)
    pelorin_add_windows_build(win64 x86_64-w64-mingw32)
  endif()
  if(PELORIN_WINARM64)
    # Its tests compare the ARM64 module's pictures with the 64-bit one's.
    pelorin_add_windows_build(winarm64 aarch64-w64-mingw32 -DPELORIN_ARM64_ROUTE=${PELORIN_ARM64_ROUTE}
      -DPELORIN_X64_TREE=${CMAKE_BINARY_DIR}/win64)
  endif()
  add_subdirectory(tests/package)
endif()

# The unit tests built for aarch64 Linux under UBSan and run by qemu-aarch64
# against an arm64 root (the route's, or the arm64 packages alone where the
# route cannot run): a tree of its own in <build>/aarch64, whose test names
# begin with aarch64_.
if(PELORIN_WINARM64 AND PELORIN_ARM64_ROOT)
  include(ExternalProject)
  ExternalProject_Add(pelorin_aarch64
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${CMAKE_BINARY_DIR}/aarch64
    CMAKE_ARGS
      -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/aarch64-linux-gnu.cmake
      -DPELORIN_ARM64_ROOT=${PELORIN_ARM64_ROOT}
      -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELORIN_UNIT_ONLY=ON -DPELORIN_UNIT_TEST_PREFIX=aarch64_
    INSTALL_COMMAND ""
    BUILD_ALWAYS ON)
  file(WRITE ${CMAKE_BINARY_DIR}/aarch64-tests.cmake "subdirs(\"${CMAKE_BINARY_DIR}/aarch64\")\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${CMAKE_BINARY_DIR}/aarch64-tests.cmake)
endif()

# The threads test under ThreadSanitizer, which cannot share a process with
# AddressSanitizer: a small tree of its own in <build>/tsan, built with
# PELORIN_THREADS_ONLY; ctest here also runs its test.
if(PELORIN_SANITIZE AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  set(PELORIN_TSAN_DEFAULT ON)
else()
  set(PELORIN_TSAN_DEFAULT OFF)
endif()
option(PELORIN_TSAN "Also run the threads test under ThreadSanitizer" ${PELORIN_TSAN_DEFAULT})
if(PELORIN_TSAN)
  include(ExternalProject)
  set(PELORIN_TSAN_DIR ${CMAKE_BINARY_DIR}/tsan)
  ExternalProject_Add(pelorin_tsan
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${PELORIN_TSAN_DIR}
    CMAKE_ARGS
      -DCMAKE_CXX_COMPILER=${CMAKE_CXX_COMPILER}
      -DCMAKE_BUILD_TYPE=RelWithDebInfo
      -DPELORIN_THREADS_ONLY=ON
    INSTALL_COMMAND ""
    BUILD_ALWAYS ON)
  file(WRITE ${CMAKE_BINARY_DIR}/tsan-tests.cmake "subdirs(\"${PELORIN_TSAN_DIR}\")\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${CMAKE_BINARY_DIR}/tsan-tests.cmake)
endif()
