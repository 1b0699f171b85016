# The native build: the plug-in's code over the portable platform, for unit
# tests under AddressSanitizer and UndefinedBehaviorSanitizer, the lint,
# fuzzing (with clang) and benchmarks. A plain configure builds this tree
# alone. Asked for, it also drives other trees beneath it, each configured
# and built with this one and its tests run by this tree's ctest:
#   <build>/win32, win64, winarm64  the three modules, pelorin.spi,
#       pelorin.sph and pelorin.spha, with their tests under wine
#       (PELORIN_WINDOWS);
#   <build>/aarch64  the unit tests built for aarch64 Linux and run by
#       qemu-aarch64 (PELORIN_ARM64_ROOT);
#   <build>/tsan     the threads test under ThreadSanitizer (PELORIN_TSAN).
# scripts/test.sh asks for all of them.

# Native builds can switch the decoders from their vector steps to the
# portable twins at run time (bmp/steps/steps.h): PELORIN_STEPS=portable.
add_compile_definitions(PELORIN_STEPS_SWITCH=1)
list(APPEND PELORIN_CORE_SOURCES ${PROJECT_SOURCE_DIR}/bmp/steps/switch.cpp)

# PELORIN_TREE is internal: only this file sets it, for the trees that it
# makes below. "threads": the threads test alone, under ThreadSanitizer (the
# tsan tree, tests/threads); "unit": the unit tests alone, for another
# processor (the aarch64 tree, whose test names begin with
# PELORIN_UNIT_TEST_PREFIX); unset: this whole native tree.
if(PELORIN_TREE STREQUAL "threads")
  add_subdirectory(tests/threads)
  return()
endif()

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

if(PELORIN_TREE STREQUAL "unit")
  pelorin_add_unit_tests()
  return()
endif()

option(PELORIN_SANITIZE "Build with AddressSanitizer and UBSan" OFF)
option(PELORIN_FUZZ "Build the libFuzzer targets (clang only)" OFF)
option(PELORIN_BENCH "Build the native benchmarks" OFF)
set(PELORIN_WINDOWS "" CACHE STRING
  "The Windows trees to build and test under wine: win32, win64, winarm64 (a list, ; or , between), ON for all three; empty or OFF: none")
set(PELORIN_ARM64_ROOT "" CACHE PATH
  "An arm64 root (the root= of scripts/arm64-route.sh prepare): the unit tests also for aarch64 under qemu; empty: not")
option(PELORIN_TSAN "Also build and run the threads test under ThreadSanitizer" OFF)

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

# pelorin_add_tree(<name> [TERMINAL] <cmake argument>...): the tree
# <build>/<name> of this source, configured with those arguments and built
# with this one (TERMINAL: in the terminal's pool, with its output as it
# comes); ctest here also runs its tests.
include(ExternalProject)
function(pelorin_add_tree name)
  cmake_parse_arguments(PARSE_ARGV 1 tree "TERMINAL" "" "")
  set(dir ${CMAKE_BINARY_DIR}/${name})
  ExternalProject_Add(pelorin_${name}
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${dir}
    CMAKE_ARGS ${tree_UNPARSED_ARGUMENTS}
    INSTALL_COMMAND ""
    BUILD_ALWAYS ON
    USES_TERMINAL_BUILD ${tree_TERMINAL})
  file(WRITE ${CMAKE_BINARY_DIR}/${name}-tests.cmake "subdirs(\"${dir}\")\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${CMAKE_BINARY_DIR}/${name}-tests.cmake)
endfunction()

# The Windows trees that PELORIN_WINDOWS names, one per module: win32
# (pelorin.spi), win64 (pelorin.sph) and winarm64 (pelorin.spha). The ARM64
# module runs its tests under arm64 wine through the route whose folder is
# PELORIN_ARM64_ROUTE; without one the module is built, its PE checked, and
# its wine tests are skipped. Beside the win64 tree, its pictures are also
# compared with the 64-bit x64 module's.
string(REPLACE "," ";" PELORIN_WINDOWS_TREES "${PELORIN_WINDOWS}")
string(TOUPPER "${PELORIN_WINDOWS_TREES}" upper)
if(upper MATCHES "^(ON|YES|TRUE|Y|1)$")
  set(PELORIN_WINDOWS_TREES win32 win64 winarm64)
elseif(upper MATCHES "^(OFF|NO|FALSE|N|0)?$")
  set(PELORIN_WINDOWS_TREES "")
endif()
foreach(tree IN LISTS PELORIN_WINDOWS_TREES)
  if(NOT tree MATCHES "^(win32|win64|winarm64)$")
    message(FATAL_ERROR "PELORIN_WINDOWS: no Windows tree is called \"${tree}\" (win32, win64, winarm64, ON, OFF)")
  endif()
endforeach()
set(windows_args -DCMAKE_BUILD_TYPE=Release -DPELORIN_VECTOR_STEPS=${PELORIN_VECTOR_STEPS})
if("win32" IN_LIST PELORIN_WINDOWS_TREES)
  pelorin_add_tree(win32 TERMINAL ${windows_args}
    -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/i686-w64-mingw32.cmake)
endif()
if("win64" IN_LIST PELORIN_WINDOWS_TREES)
  pelorin_add_tree(win64 TERMINAL ${windows_args}
    -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/x86_64-w64-mingw32.cmake)
endif()
if("winarm64" IN_LIST PELORIN_WINDOWS_TREES)
  set(x64_tree "")
  if("win64" IN_LIST PELORIN_WINDOWS_TREES)
    set(x64_tree -DPELORIN_X64_TREE:INTERNAL=${CMAKE_BINARY_DIR}/win64)
  endif()
  pelorin_add_tree(winarm64 TERMINAL ${windows_args}
    -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/aarch64-w64-mingw32.cmake
    -DPELORIN_ARM64_ROUTE=${PELORIN_ARM64_ROUTE} ${x64_tree})
endif()
if("win32" IN_LIST PELORIN_WINDOWS_TREES)
  # The package of the modules built here.
  add_subdirectory(tests/package)
endif()

# The unit tests built for aarch64 Linux under UBSan and run by qemu-aarch64
# against the arm64 root (the route's, or the arm64 packages alone where the
# route cannot run); their names begin with aarch64_.
if(PELORIN_ARM64_ROOT)
  pelorin_add_tree(aarch64
    -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/aarch64-linux-gnu.cmake
    -DPELORIN_ARM64_ROOT:PATH=${PELORIN_ARM64_ROOT}
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELORIN_TREE:INTERNAL=unit
    -DPELORIN_UNIT_TEST_PREFIX:INTERNAL=aarch64_)
endif()

# The threads test under ThreadSanitizer, which cannot share a process with
# AddressSanitizer: a small tree of its own.
if(PELORIN_TSAN)
  pelorin_add_tree(tsan
    -DCMAKE_CXX_COMPILER=${CMAKE_CXX_COMPILER}
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELORIN_TREE:INTERNAL=threads)
endif()
