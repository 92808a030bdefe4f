#!/usr/bin/env bash
# Installs the build tree into a fresh prefix, runs the installed tool
# without LD_LIBRARY_PATH (from there and from a moved copy of the tree),
# and builds the C consumer against it twice, through pkg-config and
# through find_package(pdfsign), then runs both.
set -euo pipefail
build=$1
source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

cmake --install "$build" --prefix "$prefix" >/dev/null

lib=$(find "$prefix" -name 'libpdfsign.so.*.*' | head -n 1)
[ -n "$lib" ] || { echo "no versioned library installed" >&2; exit 1; }
libdir=$(dirname "$lib")
for link in libpdfsign.so libpdfsign.so.1; do
  [ -L "$libdir/$link" ] || { echo "missing link $link" >&2; exit 1; }
done
[ -f "$prefix/include/pdfsign.h" ] || { echo "header not installed" >&2; exit 1; }
[ -x "$prefix/bin/pdfsign" ] || { echo "tool not installed" >&2; exit 1; }
# The tool finds its library by its RUNPATH alone, also once the tree moved.
runpath=$(readelf -d "$prefix/bin/pdfsign" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
case "$runpath" in
  '$ORIGIN/'*) ;;
  *) echo "the installed tool's RUNPATH does not start at \$ORIGIN: '$runpath'" >&2; exit 1 ;;
esac
env -u LD_LIBRARY_PATH "$prefix/bin/pdfsign" --version
answer=$(env -u LD_LIBRARY_PATH "$prefix/bin/pdfsign" is-signed "$source/examples/sample.pdf" || true)
[ "$answer" = no ] || { echo "the installed tool does not answer: '$answer'" >&2; exit 1; }
mv "$prefix" "$work/moved"
env -u LD_LIBRARY_PATH "$work/moved/bin/pdfsign" --version >/dev/null
mv "$work/moved" "$prefix"

pc=$(find "$prefix" -name pdfsign.pc)
export PKG_CONFIG_PATH
PKG_CONFIG_PATH=$(dirname "$pc")
# shellcheck disable=SC2046
cc -std=c99 -pedantic -Wall -Wextra -Werror "$source/tests/c_consumer.c" -o "$work/consumer_pc" \
   $(pkg-config --cflags --libs pdfsign)
LD_LIBRARY_PATH=$libdir "$work/consumer_pc"

cmake -S "$source/tests/install_consumer" -B "$work/cmake" -DCMAKE_PREFIX_PATH="$prefix" \
      -DCONSUMER_SOURCE="$source/tests/c_consumer.c" >/dev/null
cmake --build "$work/cmake" >/dev/null
"$work/cmake/consumer"   # the imported target carries the library's path
echo "installed tree works through pkg-config and find_package"
