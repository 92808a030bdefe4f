#!/usr/bin/env bash
# Builds the library and the pdfsign tool, signs the bundled sample twice
# with the demo credentials (invisibly with the PEM file, visibly with the
# PKCS#12 container), signs the first copy once more, makes a copy that is
# changed after signing, and verifies them all.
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
# The visible box in DejaVu Sans when it is installed (fonts-dejavu-core),
# so that its Greek and Cyrillic show; in Helvetica they would be "?".
font=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf
font_args=()
[ -f "$font" ] && font_args=(--font "$font")
# The demo logo (examples/demo-logo.png) beside the texts.
DEMO_PASSWORD=demo "$tool" sign examples/sample.pdf "$out/sample-visible.pdf" \
        --cert "$credentials/demo.p12" --password-env DEMO_PASSWORD "${font_args[@]}" \
        --image examples/demo-logo.png --visible 1:36,36,300,64 \
        --reason "Demo approval — Одобрено" --location "Demo lab, Αθήνα"
"$tool" sign "$out/sample-invisible.pdf" "$out/sample-twice.pdf" --cert "$credentials/demo.pem" \
        --visible 1:320,36,240,64 --reason "Second approval"
echo "signed: $out/sample-invisible.pdf $out/sample-visible.pdf $out/sample-twice.pdf"
"$tool" verify "$out/sample-invisible.pdf" "$out/sample-visible.pdf" "$out/sample-twice.pdf"

# A signed copy given one more revision that replaces the page's content:
# its signature still verifies, but the document changed after signing.
changed="$out/sample-changed.pdf"
cp "$out/sample-visible.pdf" "$changed"
prev=$(grep -a -A1 '^startxref' "$changed" | tail -1)
size=$(grep -a -o '/Size [0-9]*' "$changed" | tail -1 | cut -d' ' -f2)
content="BT /F1 24 Tf 72 700 Td (PAY 1,000,000 EUR) Tj ET"
object_at=$(stat -c %s "$changed")
printf '5 0 obj\n<< /Length %d >>\nstream\n%s\nendstream\nendobj\n' ${#content} "$content" >>"$changed"
xref_at=$(stat -c %s "$changed")
printf 'xref\n5 1\n%010d 00000 n \ntrailer\n<< /Root 1 0 R /Size %d /Prev %d >>\nstartxref\n%d\n%%%%EOF\n' \
       "$object_at" "$size" "$prev" "$xref_at" >>"$changed"
if "$tool" verify "$changed"; then
  echo "the changed copy was not caught" >&2
  exit 1
fi
