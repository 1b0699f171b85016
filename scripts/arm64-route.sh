#!/bin/sh
# What the ARM64 module's tests need on an x86-64 Debian machine, from
# Debian's packages alone, made once and kept in a cache that later runs
# (and other clones) reuse:
#
#   root/  an arm64 Debian root (debootstrap --variant=minbase) with Debian's
#          arm64 wine, run through qemu-aarch64 by binfmt_misc, and the arm64
#          GoogleTest and C++ library that the aarch64-linux-gnu unit tests
#          link against;
#   crt/   a C and C++ runtime for aarch64 Windows programs (the test
#          programs and spihost; the module needs none): the mingw-w64 CRT
#          and LLVM's compiler-rt builtins, libunwind, libc++abi and libc++,
#          built with Debian's clang from Debian's source packages;
#   bin/   wine and wineserver: they run the root's wine in the root, with
#          /dev, /proc, /tmp and the folders of PELORIN_ARM64_BINDS at their
#          own paths.
#
# sh scripts/arm64-route.sh prepare  makes what is missing and prints two
#   lines for the shell, route=FOLDER (the cache) and root=FOLDER (the arm64
#   root), exit 0. Where this machine cannot run the route (binfmt_misc
#   cannot be mounted or qemu-aarch64 not registered, no right to chroot or
#   to make a mount namespace), it says why in one line on stderr, makes
#   only sysroot/ (the arm64 packages that the unit tests need, unpacked
#   without running anything of them, which qemu-aarch64 can still use as
#   its library prefix), prints route= (empty) and root=FOLDER (or root=
#   when even that cannot be made), exit 3.
# sh scripts/arm64-route.sh check    the test alone, making nothing.
#
# PELORIN_ARM64_CACHE moves the cache (default /var/cache/pelorin-arm64);
# PELORIN_ARM64_NO_ROUTE=1 acts as a machine that cannot run the route.
# The apt sources of the CRT's source packages are those of this machine:
# its deb lines for the Debian release it runs, read as deb-src lines.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
cache=${PELORIN_ARM64_CACHE:-/var/cache/pelorin-arm64}
# Raised when what is made here changes, so that an older cache is made anew.
root_recipe=1
crt_recipe=1
. /etc/os-release
codename=${VERSION_CODENAME:?}
jobs=$(nproc)

say() { echo "arm64 route: $*" >&2; }

# Can this machine run arm64 programs in a root of their own?
can_run() {
  if [ -n "${PELORIN_ARM64_NO_ROUTE:-}" ]; then
    echo "PELORIN_ARM64_NO_ROUTE is set"
    return 1
  fi
  bm=/proc/sys/fs/binfmt_misc
  if [ ! -e "$bm/register" ]; then
    mount -t binfmt_misc binfmt_misc "$bm" 2>/dev/null || {
      echo "binfmt_misc cannot be mounted here"; return 1; }
  fi
  if [ ! -e "$bm/qemu-aarch64" ]; then
    conf=/usr/lib/binfmt.d/qemu-aarch64.conf
    [ -r "$conf" ] || { echo "qemu-user-static is not installed"; return 1; }
    # F: the interpreter is opened now, so that it runs inside the root too.
    cat "$conf" > "$bm/register" 2>/dev/null || {
      echo "qemu-aarch64 cannot be registered with binfmt_misc"; return 1; }
  fi
  grep -q '^enabled' "$bm/qemu-aarch64" || { echo "qemu-aarch64 is disabled in binfmt_misc"; return 1; }
  grep -q '^flags:.*F' "$bm/qemu-aarch64" || {
    echo "qemu-aarch64 is registered without the F flag, so it does not run in a root"; return 1; }
  unshare -m true 2>/dev/null || { echo "no right to make a mount namespace"; return 1; }
  chroot / true 2>/dev/null || { echo "no right to chroot"; return 1; }
  return 0
}

# The machine's apt sources for its own release as deb822 stanzas of type
# $1 (deb or deb-src), with no host written here.
own_sources() {
  python3 - "$1" "$codename" <<'EOF'
import glob, os, sys
kind, code = sys.argv[1], sys.argv[2]
def ours(suites):
    return any(s == code or s.startswith(code + '-') for s in suites)
out = []
for f in ['/etc/apt/sources.list'] + sorted(glob.glob('/etc/apt/sources.list.d/*.list')):
    if not os.path.exists(f):
        continue
    for line in open(f):
        w = line.split('#')[0].split()
        if len(w) < 4 or w[0] != 'deb':
            continue
        i, opts = 1, {}
        if w[1].startswith('['):
            while True:
                o = w[i].strip('[]')
                if '=' in o:
                    k, v = o.split('=', 1)
                    opts[k] = v
                if w[i].endswith(']'):
                    break
                i += 1
            i += 1
        if ours([w[i + 1]]):
            s = 'Types: %s\nURIs: %s\nSuites: %s\nComponents: %s\n' % (kind, w[i], w[i + 1], ' '.join(w[i + 2:]))
            if 'signed-by' in opts:
                s += 'Signed-By: %s\n' % opts['signed-by']
            out.append(s)
for f in sorted(glob.glob('/etc/apt/sources.list.d/*.sources')):
    for st in open(f).read().split('\n\n'):
        d = {}
        for line in st.splitlines():
            if line.startswith('#') or ':' not in line or line[0].isspace():
                continue
            k, v = line.split(':', 1)
            d[k.strip()] = v.strip()
        if 'deb' in d.get('Types', '').split() and ours(d.get('Suites', '').split()):
            out.append('Types: %s\n' % kind + ''.join('%s: %s\n' % (k, v) for k, v in d.items() if k != 'Types'))
print('\n'.join(out))
EOF
}

# The first Debian mirror of the machine's own sources, for debootstrap.
own_mirror() {
  own_sources deb | awk '/^URIs:/ { print $2; exit }'
}

make_root() {
  [ "$(cat "$cache/root/.pelorin-root" 2>/dev/null)" = "$root_recipe" ] && return 0
  mirror=$(own_mirror)
  [ -n "$mirror" ] || { say "no Debian source for $codename in this machine's apt sources"; exit 1; }
  say "making the arm64 root (debootstrap from $mirror, then wine)"
  rm -rf "$cache/root" "$cache/root.new"
  debootstrap --arch=arm64 --variant=minbase "$codename" "$cache/root.new" "$mirror" \
    > "$cache/debootstrap.log" 2>&1 || { tail -20 "$cache/debootstrap.log" >&2; exit 1; }
  unshare -m sh -c '
    set -e
    mount -t proc proc "$1/proc"
    mount --rbind /dev "$1/dev"
    cp /etc/resolv.conf "$1/etc/resolv.conf" 2>/dev/null || true
    chroot "$1" sh -c "apt-get update -q && DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
      wine wine64 libgtest-dev libstdc++-12-dev libclang-rt-14-dev && apt-get clean"
  ' sh "$cache/root.new" > "$cache/root-packages.log" 2>&1 || { tail -20 "$cache/root-packages.log" >&2; exit 1; }
  echo "$root_recipe" > "$cache/root.new/.pelorin-root"
  mv "$cache/root.new" "$cache/root"
}

# The fallback's arm64 packages, unpacked: debootstrap's first stage (which
# runs nothing of arm64) with the unit tests' libraries, each downloaded
# package then unpacked into the same folder.
make_sysroot() {
  [ "$(cat "$cache/sysroot/.pelorin-sysroot" 2>/dev/null)" = "$root_recipe" ] && return 0
  mirror=$(own_mirror)
  [ -n "$mirror" ] || return 1
  rm -rf "$cache/sysroot" "$cache/sysroot.new"
  debootstrap --foreign --arch=arm64 --variant=minbase --include=libgtest-dev,libstdc++-12-dev \
    "$codename" "$cache/sysroot.new" "$mirror" > "$cache/sysroot.log" 2>&1 || return 1
  for deb in "$cache/sysroot.new"/var/cache/apt/archives/*.deb; do
    dpkg-deb -x "$deb" "$cache/sysroot.new" || return 1
  done
  echo "$root_recipe" > "$cache/sysroot.new/.pelorin-sysroot"
  mv "$cache/sysroot.new" "$cache/sysroot"
}

make_crt() {
  [ "$(cat "$cache/crt/.pelorin-crt" 2>/dev/null)" = "$crt_recipe" ] && return 0
  say "building the aarch64 Windows C and C++ runtime from Debian's source packages"
  work=$cache/crt-work
  rm -rf "$cache/crt" "$work"
  mkdir -p "$work/apt/parts" "$work/apt/lists/partial" "$work/apt/cache/archives/partial" "$work/src"
  own_sources deb-src > "$work/apt/parts/own.sources"
  set -- -o Dir::Etc::SourceList=/dev/null -o "Dir::Etc::SourceParts=$work/apt/parts" \
    -o "Dir::State::Lists=$work/apt/lists" -o "Dir::Cache=$work/apt/cache" -o APT::Sandbox::User=root
  apt-get "$@" update -q > "$work/apt.log" 2>&1 || { tail "$work/apt.log" >&2; exit 1; }
  (cd "$work/src" && apt-get "$@" source --download-only mingw-w64 llvm-toolchain-14) >> "$work/apt.log" 2>&1 ||
    { tail "$work/apt.log" >&2; exit 1; }
  cd "$work/src"
  tar -xjf mingw-w64_*.orig.tar.bz2
  llvm=llvm-toolchain-14_14.0.6
  tar -xJf llvm-toolchain-14_*.orig.tar.xz --wildcards "$llvm/libcxx/*" "$llvm/libcxxabi/*" \
    "$llvm/libunwind/*" "$llvm/compiler-rt/*" "$llvm/cmake/*" "$llvm/runtimes/*" "$llvm/llvm/cmake/*" \
    "$llvm/llvm/utils/*"
  mingw=$work/src/$(ls -d mingw-w64-v* | head -1)
  llvm=$work/src/$llvm
  out=$cache/crt.new
  rm -rf "$out"
  sys=$out/aarch64-w64-mingw32
  resource=$out/resource
  mkdir -p "$out/bin" "$resource/lib/windows"
  ln -s "$(clang -print-resource-dir)/include" "$resource/include"
  # The compilers of the runtime's own build: everything that a program of
  # this target needs, found in the runtime. printf and its kin are
  # mingw-w64's own (__USE_MINGW_ANSI_STDIO): Debian's arm64 wine runs its
  # C library's variadic functions with the Linux convention for a
  # va_list, which differs from Windows's on ARM64.
  for t in clang clang++; do
    cat > "$out/bin/aarch64-w64-mingw32-$t" <<EOF
#!/bin/sh
exec $t --target=aarch64-w64-mingw32 --sysroot=$out -resource-dir=$resource -rtlib=compiler-rt \
  -stdlib=libc++ -unwindlib=libunwind -fuse-ld=lld -D__USE_MINGW_ANSI_STDIO=1 -Wno-unused-command-line-argument "\$@"
EOF
    chmod +x "$out/bin/aarch64-w64-mingw32-$t"
  done
  cc=$out/bin/aarch64-w64-mingw32-clang
  mkdir -p "$work/headers" "$work/crt" "$work/builtins" "$work/runtimes"
  (cd "$work/headers" && "$mingw/mingw-w64-headers/configure" --host=aarch64-w64-mingw32 --prefix="$sys" \
    --with-default-msvcrt=ucrt --with-default-win32-winnt=0xa00 && make install) > "$work/headers.log" 2>&1 ||
    { tail "$work/headers.log" >&2; exit 1; }
  (cd "$work/crt" && CC=$cc AR=llvm-ar-14 RANLIB=llvm-ranlib-14 DLLTOOL=llvm-dlltool-14 \
    "$mingw/mingw-w64-crt/configure" --host=aarch64-w64-mingw32 --prefix="$sys" --disable-lib32 \
      --disable-lib64 --enable-lib-arm64 --with-default-msvcrt=ucrt &&
    make -j"$jobs" && make install) > "$work/crt.log" 2>&1 || { tail "$work/crt.log" >&2; exit 1; }
  common="-DCMAKE_BUILD_TYPE=Release -DCMAKE_SYSTEM_NAME=Windows -DCMAKE_AR=/usr/bin/llvm-ar-14
    -DCMAKE_RANLIB=/usr/bin/llvm-ranlib-14 -DCMAKE_C_COMPILER=$cc -DCMAKE_ASM_COMPILER=$cc
    -DCMAKE_C_COMPILER_TARGET=aarch64-w64-windows-gnu -DCMAKE_ASM_COMPILER_TARGET=aarch64-w64-windows-gnu"
  # shellcheck disable=SC2086
  (cmake -S "$llvm/compiler-rt/lib/builtins" -B "$work/builtins" $common -DCMAKE_INSTALL_PREFIX="$resource" \
      -DCOMPILER_RT_DEFAULT_TARGET_ONLY=TRUE -DCOMPILER_RT_USE_BUILTINS_LIBRARY=TRUE \
      -DCMAKE_TRY_COMPILE_TARGET_TYPE=STATIC_LIBRARY -DLLVM_CONFIG_PATH= &&
    cmake --build "$work/builtins" -j"$jobs" && cmake --install "$work/builtins") > "$work/builtins.log" 2>&1 ||
    { tail "$work/builtins.log" >&2; exit 1; }
  # Static libraries only, the C++ ABI library merged into libc++.a.
  # shellcheck disable=SC2086
  (cmake -S "$llvm/runtimes" -B "$work/runtimes" $common -DCMAKE_INSTALL_PREFIX="$sys" \
      -DCMAKE_CXX_COMPILER="$out/bin/aarch64-w64-mingw32-clang++" \
      -DCMAKE_CXX_COMPILER_TARGET=aarch64-w64-windows-gnu -DCMAKE_C_COMPILER_WORKS=TRUE \
      -DCMAKE_CXX_COMPILER_WORKS=TRUE -DLLVM_PATH="$llvm/llvm" \
      -DLLVM_ENABLE_RUNTIMES="libunwind;libcxxabi;libcxx" -DLLVM_INCLUDE_TESTS=OFF -DLLVM_INCLUDE_DOCS=OFF \
      -DLIBUNWIND_USE_COMPILER_RT=ON -DLIBUNWIND_ENABLE_SHARED=OFF -DLIBUNWIND_INCLUDE_TESTS=OFF \
      -DLIBCXXABI_USE_COMPILER_RT=ON -DLIBCXXABI_USE_LLVM_UNWINDER=ON -DLIBCXXABI_ENABLE_SHARED=OFF \
      -DLIBCXXABI_HAS_WIN32_THREAD_API=ON -DLIBCXXABI_ENABLE_STATIC_UNWINDER=ON -DLIBCXXABI_INCLUDE_TESTS=OFF \
      -DLIBCXX_USE_COMPILER_RT=ON -DLIBCXX_ENABLE_SHARED=OFF -DLIBCXX_HAS_WIN32_THREAD_API=ON \
      -DLIBCXX_CXX_ABI=libcxxabi -DLIBCXX_ENABLE_STATIC_ABI_LIBRARY=ON -DLIBCXX_ENABLE_EXPERIMENTAL_LIBRARY=OFF \
      -DLIBCXX_ENABLE_FILESYSTEM=OFF -DLIBCXX_INCLUDE_TESTS=OFF -DLIBCXX_INCLUDE_BENCHMARKS=OFF \
      -DLIBCXX_INCLUDE_DOCS=OFF -DLIBCXX_ENABLE_ABI_LINKER_SCRIPT=OFF &&
    cmake --build "$work/runtimes" -j"$jobs" && cmake --install "$work/runtimes") > "$work/runtimes.log" 2>&1 ||
    { tail "$work/runtimes.log" >&2; exit 1; }
  echo "$crt_recipe" > "$out/.pelorin-crt"
  cd /
  mv "$out" "$cache/crt"
  # The crt's compilers name the folder that they were made in.
  sed -i "s|$out|$cache/crt|g" "$cache/crt/bin/"*
  rm -rf "$work"
}

make_wrappers() {
  mkdir -p "$cache/bin"
  cat > "$cache/bin/enter" <<'EOF'
#!/bin/sh
# enter ROOT PROGRAM ARG...: runs the root's PROGRAM in the root, in a mount
# namespace of its own, with /dev, /proc, /tmp and each folder of
# PELORIN_ARM64_BINDS (separated by colons) at their own paths, in the
# current folder.
set -eu
root=$1
shift
exec unshare -m sh -c '
  set -e
  root=$1; shift
  mount --rbind /dev "$root/dev"
  mount -t proc proc "$root/proc"
  mount --bind /tmp "$root/tmp"
  old_ifs=$IFS; IFS=:
  for dir in ${PELORIN_ARM64_BINDS:-}; do
    [ -d "$dir" ] || continue
    mkdir -p "$root$dir"
    mount --bind "$dir" "$root$dir"
  done
  IFS=$old_ifs
  exec chroot "$root" /bin/sh -c "cd \"\$0\" 2>/dev/null || cd /; exec \"\$@\"" "$PWD" "$@"
' sh "$root" "$@"
EOF
  for p in wine wineserver; do
    printf '#!/bin/sh\nexec "%s/bin/enter" "%s/root" %s "$@"\n' "$cache" "$cache" "$p" > "$cache/bin/$p"
  done
  chmod +x "$cache/bin/enter" "$cache/bin/wine" "$cache/bin/wineserver"
}

case "${1-}" in
  check)
    why=$(can_run) || { say "$why: the ARM64 module is built and its PE checked, its wine tests are skipped"; exit 3; }
    ;;
  prepare)
    mkdir -p "$cache"
    if ! why=$(can_run); then
      say "$why: the ARM64 module is built and its PE checked, its wine tests are skipped"
      echo "route="
      if make_sysroot; then echo "root=$cache/sysroot"; else echo "root="; fi
      exit 3
    fi
    make_root
    make_crt
    make_wrappers
    echo "route=$cache"
    echo "root=$cache/root"
    ;;
  *)
    echo "usage: $0 prepare | check" >&2
    exit 2
    ;;
esac
