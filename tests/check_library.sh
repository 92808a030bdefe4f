#!/usr/bin/env bash
# Checks the shared library's dynamic interface: it defines exactly the
# documented functions and needs nothing at run time but libc.
set -euo pipefail
lib=$1
expected=$2

actual=$(nm -D --defined-only "$lib" | awk '{print $3}' | sed 's/@.*//' | sort -u)
if ! diff <(sort -u "$expected") <(echo "$actual"); then
  echo "exported symbols differ from $expected (< documented, > exported)" >&2
  exit 1
fi

needed=$(readelf -d "$lib" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
if [ "$needed" != "libc.so.6" ]; then
  echo "NEEDED entries are not just libc.so.6:" >&2
  echo "$needed" >&2
  exit 1
fi

soname=$(readelf -d "$lib" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
case "$soname" in
  libpdfsign.so.[0-9]*) ;;
  *) echo "unexpected SONAME: '$soname'" >&2; exit 1 ;;
esac
echo "exports, NEEDED and SONAME ($soname) are as documented"
