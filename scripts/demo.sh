#!/usr/bin/env bash
# Builds the library and the pdfsign tool, signs the bundled sample twice
# with the demo credentials (invisibly with the PEM file, visibly with the
# PKCS#12 container), then verifies both copies and prints their reports.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --build
cmake -S . -B build/demo -DCMAKE_BUILD_TYPE=Release -DPDFSIGN_BUILD_TESTS=OFF -DPDFSIGN_BUILD_BENCH=OFF >/dev/null
cmake --build build/demo -j "$(nproc)" --target pdfsign_tool sign_and_verify >/dev/null

tool=build/demo/pdfsign
out=build/demo-output
mkdir -p "$out"
credentials=examples/demo-credentials

"$tool" sign examples/sample.pdf "$out/sample-invisible.pdf" --cert "$credentials/demo.pem" \
        --reason "Demo approval"
DEMO_PASSWORD=demo "$tool" sign examples/sample.pdf "$out/sample-visible.pdf" \
        --cert "$credentials/demo.p12" --password-env DEMO_PASSWORD \
        --visible 1:36,36,240,64 --reason "Demo approval" --location "Demo lab"
echo "signed: $out/sample-invisible.pdf $out/sample-visible.pdf"
"$tool" verify "$out/sample-invisible.pdf" "$out/sample-visible.pdf"
