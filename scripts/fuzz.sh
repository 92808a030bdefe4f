#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each one for SECONDS
# (default 30) on its corpus in build/fuzz-corpus/, seeded from the test
# fixtures and from the committed regression inputs.  Inputs that crash,
# leak or time out are left in build/fuzz-artifacts/ and make the script fail.
#   scripts/fuzz.sh [SECONDS [TARGET...]]
# Targets: pdf_reader inflate pkcs7_verify pem p12 verify sign complete trust_path timestamp pkcs11_uri
# revocation truetype image dss
# (default: all).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
shift || true

testdata=$PWD/build/testdata
bash tests/fixtures/make_fixtures.sh "$testdata" >/dev/null
CC=clang CXX=clang++ cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPDFSIGN_FUZZ=ON \
  -DPDFSIGN_BUILD_TESTS=OFF -DPDFSIGN_BUILD_BENCH=OFF -DPDFSIGN_TESTDATA_DIR="$testdata" >/dev/null
cmake --build build/fuzz -j "$(nproc)" >/dev/null

corpus=build/fuzz-corpus
artifacts=build/fuzz-artifacts
regressions=tests/data/fuzz-regressions
mkdir -p "$artifacts"
seed() {  # corpus name, then seed files (missing ones are skipped)
  local name=$1
  shift
  mkdir -p "$corpus/$name"
  for f in "$@"; do [ -f "$f" ] && cp -n "$f" "$corpus/$name/"; done
  cp -n "$regressions/$name"/* "$corpus/$name/" 2>/dev/null || true
}
pdfs=(examples/sample.pdf "$testdata"/pdf/*.pdf "$testdata"/verify/*.pdf "$testdata"/algorithms/*.pdf)
seed pdf_reader "${pdfs[@]}"
seed verify "${pdfs[@]}"
seed sign examples/sample.pdf "$testdata"/pdf/*.pdf
seed dss "${pdfs[@]}"
seed complete
if [ -x build/release/pdfsign ]; then  # prepared files, by RSA and by EC with PAdES
  build/release/pdfsign prepare examples/sample.pdf "$corpus/complete/rsa.pdf" --cert "$testdata/creds/signer.crt" \
    >/dev/null || true
  build/release/pdfsign prepare examples/sample.pdf "$corpus/complete/ec.pdf" --cert "$testdata/keys/p256.crt" \
    --pades >/dev/null || true
fi
# inflate, pkcs7_verify, and verify's changed documents; its own signed ones
# when a release build has made the tool (the fuzz build's runs only in a fuzzer)
tool=()
[ -x build/release/pdfsign ] && tool=(build/release/pdfsign)
python3 fuzz/make_seeds.py "$testdata" "$corpus" "${tool[@]}"
seed inflate
seed pkcs7_verify
seed pem "$testdata"/creds/*.pem "$testdata"/keys/*.pem
seed p12 "$testdata"/creds/*.p12 "$testdata"/keys/*.p12
seed trust_path
for chain in pki/signer_chain pki/signer2_chain pki/signer_pss pki/noca_chain pki/expired_inter_chain \
  pki/forged_chain algorithms/ec_chain algorithms/pss_chain; do
  # the certificates of each chain file, signer first, as one run of DER
  python3 -c 'import base64, re, sys
text = open(sys.argv[1]).read()
blocks = re.findall(r"-----BEGIN CERTIFICATE-----(.*?)-----END CERTIFICATE-----", text, re.S)
sys.stdout.buffer.write(b"".join(base64.b64decode("".join(b.split())) for b in blocks))' \
    "$testdata/$chain.pem" >"$corpus/trust_path/${chain##*/}.der"
done
timestamp_seeds() {  # a response of the test authority, with its hash and nonce appended
  local work
  work=$(mktemp -d)
  cp "$testdata"/tsa/{tsa.crt,tsa.key,root.crt,tsa.cnf} "$work/"
  echo 01 > "$work/serial"
  (cd "$work" && echo seed > data.txt &&
    openssl ts -query -data data.txt -sha256 -cert -out query.tsq 2>/dev/null &&
    openssl ts -reply -config tsa.cnf -queryfile query.tsq -out reply.tsr 2>/dev/null &&
    python3 - <<'PY'
import hashlib
query = open("query.tsq", "rb").read()
at = query.rfind(b"\x02\x08")  # OpenSSL's 64-bit nonce, when it needs no sign byte
nonce = query[at + 2:at + 10] if at >= 0 else bytes(8)
digest = hashlib.sha256(b"seed\n").digest()
open("response.seed", "wb").write(open("reply.tsr", "rb").read() + digest + nonce)
PY
  ) && cp "$work/response.seed" "$corpus/timestamp/" || true
  rm -rf "$work"
}
seed timestamp
timestamp_seeds
seed revocation "$testdata"/revocation/*.crl
revocation_seed() {  # the test responder's answer for its own certificate
  local work fixtures=$testdata/revocation
  work=$(mktemp -d)
  (openssl ocsp -issuer "$fixtures/inter-base.crt" -cert "$fixtures/ocsp.crt" -no_nonce -reqout "$work/req.der" &&
    openssl ocsp -index "$fixtures/index.txt" -CA "$fixtures/inter-base.crt" -rsigner "$fixtures/ocsp.crt" \
      -rkey "$fixtures/ocsp.key" -reqin "$work/req.der" -respout "$corpus/revocation/response.seed") \
    >/dev/null 2>&1 || true
  rm -rf "$work"
}
revocation_seed
seed pkcs11_uri
seed truetype
seed image "$testdata"/images/*.png "$testdata"/images/*.jpg
printf '%s' 'token=Signing;object=signer;id=%01?module-path=/usr/lib/softhsm/libsofthsm2.so&pin-source=file:/run/pin' \
  >"$corpus/pkcs11_uri/softhsm.seed"

run() {  # target, corpus, longest input, dictionary (optional)
  local log=$artifacts/$2.log status=0 dict=()
  [ $# -lt 4 ] || dict=(-dict="fuzz/$4")
  echo "fuzz_$1 on $2 for ${seconds}s"
  "build/fuzz/fuzz/fuzz_$1" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 -max_len="$3" \
    "${dict[@]}" -artifact_prefix="$artifacts/$2-" -print_final_stats=1 "$corpus/$2" >"$log" 2>&1 ||
    status=$?
  grep -E '^(stat::number_of_executed_units|==[0-9]+==ERROR|SUMMARY|Test unit written)' "$log" || true
  return "$status"
}
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(pdf_reader inflate pkcs7_verify pem p12 verify sign complete trust_path timestamp
  pkcs11_uri revocation truetype image dss)
for t in "${targets[@]}"; do
  case $t in
    pdf_reader) run pdf_reader pdf_reader 65536 pdf.dict ;;
    inflate) run inflate inflate 8192 ;;
    pkcs7_verify) run pkcs7_verify pkcs7_verify 16384 der.dict ;;
    pem) run credentials pem 16384 der.dict ;;
    p12) run credentials p12 16384 der.dict ;;
    verify) run verify verify 65536 pdf.dict ;;
    sign) run sign sign 65536 pdf.dict ;;
    complete) run complete complete 65536 pdf.dict ;;
    trust_path) run trust_path trust_path 16384 der.dict ;;
    timestamp) run timestamp timestamp 16384 der.dict ;;
    pkcs11_uri) run pkcs11_uri pkcs11_uri 8192 ;;
    revocation) run revocation revocation 16384 der.dict ;;
    truetype) run truetype truetype 16384 ;;
    image) run image image 65536 ;;
    dss) run dss dss 65536 pdf.dict ;;
    *) echo "unknown target $t" >&2; exit 2 ;;
  esac
done
echo "fuzzing finished without findings"
