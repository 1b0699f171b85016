#!/bin/sh
# Static checks of the module's code for the bug-prone kinds of finding.
#
#   run-lint.sh tidy BUILD SOURCE     clang-tidy over the native build's
#                                     compile_commands.json, and the Windows
#                                     sources with the mingw-w64 headers
#   run-lint.sh cppcheck SOURCE       cppcheck, warnings and portability
#
# Either exits nonzero on any finding.
set -eu
what=$1
shift

# bugprone-* and the static analyser, less three checks:
#   easily-swappable-parameters: a naming matter, not a bug;
#   implicit-widening-of-multiplication-result: byte counts are products of
#     bounded 32-bit values (colour counts of at most 256, and so on), kept
#     in explicit 32-bit types on purpose, because size_t differs between
#     the 32-bit plug-in and the native build;
#   not-null-terminated-result: the info text is assembled piece by piece
#     with memcpy and terminated once at its end.
checks='-*,bugprone-*,clang-analyzer-*,-bugprone-easily-swappable-parameters,-bugprone-implicit-widening-of-multiplication-result,-bugprone-not-null-terminated-result'

case $what in
tidy)
  build=$1
  src=$2
  tidy=$(command -v clang-tidy-14 || command -v clang-tidy)
  cd "$src"
  status=0
  # The native sources, in parallel, as the build compiles them.
  ls bmp/*.cpp plugin/configuration.cpp plugin/exports.cpp plugin/exports_wide.cpp \
      plugin/output_plan.cpp plugin/picture.cpp plugin/picture_info.cpp \
      platform/platform_portable.cpp |
    xargs -P "$(nproc)" -n 1 "$tidy" -p "$build" --quiet \
      -header-filter="^$src/(bmp|plugin|platform)/" -checks="$checks" \
      -warnings-as-errors='*' || status=1
  # The Windows-only sources, with each cross compiler's headers: the
  # 32-bit and the 64-bit module.
  for target in i686-w64-mingw32 x86_64-w64-mingw32; do
    command -v $target-g++-win32 >/dev/null || continue
    # GCC's own intrinsic headers use GCC's builtins: clang takes its own.
    inc=$(echo | $target-g++-win32 -xc++ -E -v - 2>&1 |
      sed -n '/#include <...> search starts here:/,/End of search list./p' |
      grep -v -E '/lib/gcc/[^/]+/[^/]+/include(-fixed)?$' |
      sed -n 's/^ \(.*\)/-isystem\1/p')
    inc="$inc -isystem$(clang++ -print-resource-dir)/include"
    # shellcheck disable=SC2086
    "$tidy" --quiet -header-filter="^$src/(bmp|plugin|platform)/" \
      -checks="$checks" -warnings-as-errors='*' \
      plugin/dll_entry.cpp platform/platform_win32.cpp platform/crt_win32_x86.cpp \
      platform/dialogs_win32.cpp -- \
      --target=$target -std=c++20 -I. -nostdinc $inc || status=1
  done
  exit $status
  ;;
cppcheck)
  cd "$1"
  exec cppcheck --enable=warning,portability --error-exitcode=1 --std=c++20 \
    --quiet --inline-suppr -I . bmp/*.cpp plugin/*.cpp platform/*.cpp
  ;;
*)
  echo "usage: $0 tidy BUILD SOURCE | cppcheck SOURCE" >&2
  exit 2
  ;;
esac
