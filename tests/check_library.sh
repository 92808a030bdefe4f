#!/usr/bin/env bash
# Checks the shared library's dynamic interface: it defines exactly the
# documented functions and needs nothing at run time but libc; and that it
# keeps no writable global data, only a few thread-local pointers.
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
# Writable data other than the C start files' own would be shared by every
# thread.  What a thread keeps hangs from thread-local pointers, few enough
# that the library can still be loaded late (dlopen) with initial-exec TLS.
writable=$(objdump -t "$lib" | awk 'NF >= 4 && $(NF-2) ~ /^\.(data|bss)/ && $(NF-2) !~ /^\.data\.rel\.ro/ {print $NF}' |
           grep -vxE '__dso_handle|__TMC_END__|completed\.[0-9]+' || true)
if [ -n "$writable" ]; then
  echo "writable global data (make it constant, or a member of base/thread_texts):" >&2
  echo "$writable" >&2
  exit 1
fi
tls_size=$(readelf -lW "$lib" | awk '$1 == "TLS" {print $6}')
if [ $((${tls_size:-0})) -gt 64 ]; then
  echo "thread-local data of $((tls_size)) bytes: keep it to a few pointers (base/thread_texts)" >&2
  exit 1
fi
echo "exports, NEEDED and SONAME ($soname) are as documented; no writable global data"
