# The native unit tests built for aarch64 Linux, as a second check of the
# portable paths that the ARM64 module runs: Debian's clang and lld against
# the arm64 root of scripts/arm64-route.sh (PELORIN_ARM64_ROOT), run by
# qemu-aarch64 in user mode with that root as its library prefix, under
# UBSan. The undefined-behaviour checks trap (no sanitizer runtime for this
# target needed): a trap ends the test program, which fails its test.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_CXX_COMPILER_TARGET aarch64-linux-gnu)
set(CMAKE_TRY_COMPILE_PLATFORM_VARIABLES PELORIN_ARM64_ROOT)
set(CMAKE_SYSROOT ${PELORIN_ARM64_ROOT})
set(CMAKE_CXX_FLAGS_INIT "-fsanitize=undefined -fsanitize-trap=undefined -fno-sanitize-recover=all")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-fuse-ld=lld")
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64-static -L ${PELORIN_ARM64_ROOT})
set(CMAKE_FIND_ROOT_PATH ${PELORIN_ARM64_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
