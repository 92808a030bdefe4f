#!/usr/bin/env bash
# Installs, from Debian's packages, whatever the build and the tests need and
# this machine lacks.  Runs apt-get only when something is missing.
#   install-deps.sh            everything the tests need
#   install-deps.sh --build    only what building the library and the tool needs
set -euo pipefail

packages=(build-essential cmake)
[ "${1:-}" = --build ] || packages+=(
  pkg-config python3
  libgtest-dev                                  # unit tests
  openssl libssl-dev zlib1g-dev                 # peers for cross-checks and benchmarks
  libdeflate-dev                                # the inflate benchmark's peer
  qpdf ghostscript poppler-utils mupdf-tools    # PDF peers
  fonts-dejavu-core fonts-droid-fallback        # TrueType fonts for the box (Cyrillic, Greek, CJK)
  imagemagick                                   # the box's test images
  libpodofo-utils libnss3-tools                 # peer signers (podofosign, pdfsig's NSS tools)
  valgrind clang libclang-rt-14-dev             # memcheck and fuzzing
  softhsm2 opensc                               # a PKCS#11 token and pkcs11-tool to fill it
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}"
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -q
"${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
