# The native build: the plug-in's code over the portable platform, for unit
# tests under AddressSanitizer and UndefinedBehaviorSanitizer, fuzzing (with
# clang) and benchmarks. It also drives the Windows build, so that one ctest
# runs the tests of both.
option(PELORIN_SANITIZE "Build with AddressSanitizer and UBSan" OFF)
option(PELORIN_WINDOWS "Also cross-build the plug-in and run its tests under wine" ON)
option(PELORIN_FUZZ "Build the libFuzzer targets (clang only)" OFF)
option(PELORIN_BENCH "Build the native benchmarks" OFF)

if(PELORIN_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer -g)
  add_link_options(-fsanitize=address,undefined)
endif()

# The module's code as a library over the portable platform.
add_library(pelorin_native STATIC ${PELORIN_CORE_SOURCES}
  ${PROJECT_SOURCE_DIR}/platform/platform_portable.cpp)
target_include_directories(pelorin_native PUBLIC ${PROJECT_SOURCE_DIR})
target_compile_options(pelorin_native PRIVATE ${PELORIN_WARNINGS})

find_package(GTest REQUIRED)
include(GoogleTest)
add_subdirectory(tests/unit)
add_subdirectory(tests/lint)

if(PELORIN_FUZZ)
  add_subdirectory(fuzz)
endif()
if(PELORIN_BENCH)
  add_subdirectory(bench)
endif()

if(PELORIN_WINDOWS)
  include(ExternalProject)
  set(PELORIN_WIN32_DIR ${CMAKE_BINARY_DIR}/win32)
  ExternalProject_Add(pelorin_win32
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${PELORIN_WIN32_DIR}
    CMAKE_ARGS
      -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/i686-w64-mingw32.cmake
      -DCMAKE_BUILD_TYPE=Release
    INSTALL_COMMAND ""
    BUILD_ALWAYS ON
    USES_TERMINAL_BUILD ON)
  # ctest here also runs every test of the Windows build.
  file(WRITE ${CMAKE_BINARY_DIR}/win32-tests.cmake "subdirs(\"${PELORIN_WIN32_DIR}\")\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${CMAKE_BINARY_DIR}/win32-tests.cmake)
endif()
