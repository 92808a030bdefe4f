#!/usr/bin/env bash
# Regenerates docs/visible-signature.png: runs the demo, then renders the
# first page of its visibly signed copy with pdftoppm (poppler-utils).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/demo.sh >/dev/null
pdftoppm -png -r 72 -f 1 -l 1 -singlefile build/demo-output/sample-visible.pdf docs/visible-signature
echo "wrote docs/visible-signature.png"
