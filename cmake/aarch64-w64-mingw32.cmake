# Cross-building the ARM64 plug-in: aarch64 Windows with Debian's clang, lld
# and llvm-windres. Debian ships no C runtime for this target, and the module
# needs none: the compiler sees the mingw-w64 headers (the Windows API, which
# does not differ between targets) and the C++ headers of mingw-w64's g++,
# of which the module uses only what needs no library; the one
# import library, KERNEL32's, is made from platform/kernel32.def. lld 16
# numbers the export table from 1, as GNU ld does for the other two modules.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ARM64)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_CXX_COMPILER_TARGET aarch64-w64-mingw32)
set(CMAKE_RC_COMPILER llvm-windres-14)
set(CMAKE_RC_FLAGS "--target=aarch64-w64-mingw32 -I/usr/share/mingw-w64/include")
set(CMAKE_DLLTOOL llvm-dlltool-14)
set(PELORIN_LLD /usr/lib/llvm-16/bin/ld.lld)
set(PELORIN_CXX_INCLUDE /usr/lib/gcc/x86_64-w64-mingw32/12-win32/include/c++)
# The module's own headers, without a C runtime's (plugin/CMakeLists.txt).
set(PELORIN_MODULE_INCLUDE_FLAGS -nostdinc -isystem${PELORIN_CXX_INCLUDE}
  -isystem${PELORIN_CXX_INCLUDE}/x86_64-w64-mingw32
  -isystem/usr/lib/llvm-14/lib/clang/14.0.6/include -isystem/usr/share/mingw-w64/include)
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-fuse-ld=lld --ld-path=${PELORIN_LLD}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-fuse-ld=lld --ld-path=${PELORIN_LLD}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-fuse-ld=lld --ld-path=${PELORIN_LLD}")
# No default libraries (kernel32, user32, ... of a C runtime that is not
# there): each target names its own.
set(CMAKE_CXX_STANDARD_LIBRARIES "" CACHE STRING "" FORCE)
set(CMAKE_CXX_IMPLICIT_LINK_LIBRARIES "")
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(PELORIN_ARM64 ON)
# The test programs and spihost, with the C and C++ runtime that
# scripts/arm64-route.sh builds (PELORIN_ARM64_ROUTE): mingw-w64's CRT over
# the UCRT with its own printf and kin (Debian's arm64 wine passes a
# variadic function's va_list the Linux way), libc++ with libc++abi and
# libunwind, and compiler-rt's builtins. Without the route only the module
# is built.
set(CMAKE_TRY_COMPILE_PLATFORM_VARIABLES PELORIN_ARM64_ROUTE)
if(PELORIN_ARM64_ROUTE)
  set(PELORIN_CRT ${PELORIN_ARM64_ROUTE}/crt)
  set(CMAKE_CXX_FLAGS_INIT "--sysroot=${PELORIN_CRT} -resource-dir=${PELORIN_CRT}/resource -stdlib=libc++ -D__USE_MINGW_ANSI_STDIO=1")
  set(CMAKE_EXE_LINKER_FLAGS_INIT "${CMAKE_EXE_LINKER_FLAGS_INIT} -rtlib=compiler-rt -unwindlib=libunwind")
endif()
