#!/bin/sh
# Cross-builds the libraries the Windows build needs for x86_64-w64-mingw32 and installs them as
# static archives into one prefix, where cmake/mingw-w64.cmake looks: libxcrypt, from Debian's
# source package, for the access word; ISA-L and Nettle, from theirs, for the sums; and
# GoogleTest, from Debian's googletest package (/usr/src/googletest), for the tests.
# Needs g++-mingw-w64-x86-64-posix, googletest, autoconf, automake, libtool, nasm, m4 and access
# to Debian's archive.
# Usage: cmake/mingw-deps.sh [PREFIX [WORK_DIR]]
#   PREFIX defaults to /usr/local/x86_64-w64-mingw32, WORK_DIR to a new temporary folder, which is
#   removed at the end.
set -eu
here=$(dirname "$(realpath "$0")")
prefix=$(realpath -m "${1:-/usr/local/x86_64-w64-mingw32}")
# The script ends only after GoogleTest's build, which runs beside the rest, also after a failure.
if [ $# -ge 2 ]; then
  work=$(realpath -m "$2")
  mkdir -p "$work"
  trap wait EXIT
else
  work=$(mktemp -d)
  trap 'wait; rm -rf "$work"' EXIT
fi
jobs=$(nproc)

# GoogleTest, without gmock, which the tests do not use; on MinGW it uses Win32 threads. Its build
# is mostly one large file, so it runs beside libxcrypt's fetch and configure, which are one
# process at a time too; its output is shown once both are done.
(
  cmake -S /usr/src/googletest -B "$work/gtest-build" \
    -DCMAKE_TOOLCHAIN_FILE="$here/mingw-w64.cmake" -DCMAKE_BUILD_TYPE=Release -DBUILD_GMOCK=OFF \
    -DCMAKE_INSTALL_PREFIX="$prefix"
  cmake --build "$work/gtest-build" -j "$jobs"
  cmake --install "$work/gtest-build"
) >"$work/gtest.log" 2>&1 &
gtest=$!

# libxcrypt: the source of the version Debian ships, fetched through an apt configuration of its
# own with one deb-src line, so that the system's sources and lists stay as they are.
apt_dir=$work/apt
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$work/source"
. /etc/os-release
echo "deb-src http://deb.debian.org/debian $VERSION_CODENAME main" >"$apt_dir/sources.list"
set -- -o Dir::Etc::SourceList="$apt_dir/sources.list" -o Dir::Etc::SourceParts=- \
  -o Dir::State::Lists="$apt_dir/lists" -o Dir::Cache="$apt_dir/cache"
apt-get "$@" update
(cd "$work/source" && apt-get "$@" source libxcrypt libisal nettle)
source_dir=$(find "$work/source" -maxdepth 1 -type d -name 'libxcrypt-*' | head -n 1)
(cd "$source_dir" && ./autogen.sh)
mkdir -p "$work/xcrypt-build"
# Every hashing method, as on Linux; static only, as the program is linked statically.
(cd "$work/xcrypt-build" && "$source_dir/configure" --host=x86_64-w64-mingw32 \
  CC=x86_64-w64-mingw32-gcc-posix --prefix="$prefix" --disable-shared --enable-static \
  --enable-hashes=all --enable-obsolete-api=no --disable-werror &&
  make -j "$jobs" && make install)

# ISA-L: its own makefile knows MinGW; only the library, with nasm for its assembly, which picks
# the fastest code for the processor at run time. The headers go where Debian puts them.
isal_dir=$(find "$work/source" -maxdepth 1 -type d -name 'libisal-*' | head -n 1)
make -C "$isal_dir" -f Makefile.unx arch=mingw AS=nasm CC=x86_64-w64-mingw32-gcc-posix \
  AR=x86_64-w64-mingw32-gcc-ar-posix -j "$jobs" lib
mkdir -p "$prefix/lib" "$prefix/include/isa-l"
cp "$isal_dir/bin/isa-l.a" "$prefix/lib/libisal.a"
cp "$isal_dir"/include/*.h "$prefix/include/isa-l/"

# Nettle: the library alone (the public-key half needs GMP, which the program does not use), in
# its fat form, which picks the SHA extensions' code for SHA-256 where the processor has them.
nettle_dir=$(find "$work/source" -maxdepth 1 -type d -name 'nettle-*' | head -n 1)
mkdir -p "$work/nettle-build"
(cd "$work/nettle-build" && "$nettle_dir/configure" --host=x86_64-w64-mingw32 \
  CC=x86_64-w64-mingw32-gcc-posix --prefix="$prefix" --disable-shared --enable-static \
  --enable-fat --disable-public-key --disable-documentation --disable-openssl &&
  make -j "$jobs" && make install)

gtest_status=0
wait "$gtest" || gtest_status=$?
cat "$work/gtest.log"
if [ "$gtest_status" -ne 0 ]; then
  echo "GoogleTest's build failed" >&2
  exit 1
fi
