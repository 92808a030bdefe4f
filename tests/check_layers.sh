#!/usr/bin/env bash
# Checks that the sources call one way: every #include of src/ names the
# public header, a header of its own folder, or one of a layer below.
#   api.cpp          the interface
#   sign/ verify/    the services (neither includes the other)
#   pdf/ cms/        the PDF and message layers (neither includes the other)
#   io/              file and network reading and writing
#   crypto/ base/    primitives and base (base includes nothing of ours)
set -euo pipefail
src=$1/src

rank() {
  case $1 in
    api) echo 5 ;;
    sign | verify) echo 4 ;;
    pdf | cms) echo 3 ;;
    io) echo 2 ;;
    crypto) echo 1 ;;
    base) echo 0 ;;
    *) echo unknown ;;
  esac
}

bad=0
while IFS= read -r file; do
  rel=${file#"$src"/}
  from=api
  [[ $rel == */* ]] && from=${rel%%/*}
  while IFS= read -r inc; do
    [ "$inc" = pdfsign.h ] && continue
    to=api
    [[ $inc == */* ]] && to=${inc%%/*}
    [ "$to" = "$from" ] && continue
    rf=$(rank "$from") rt=$(rank "$to")
    if [ "$rf" = unknown ] || [ "$rt" = unknown ]; then
      echo "$rel includes $inc: a folder outside the layers" >&2
      bad=1
    elif [ "$rt" -ge "$rf" ]; then
      echo "$rel includes $inc: $to is not below $from" >&2
      bad=1
    fi
  done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
done < <(find "$src" -name '*.cpp' -o -name '*.h' | sort)
exit $bad
