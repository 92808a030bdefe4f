#!/usr/bin/env python3
"""Seeds for the inflate and SignedData fuzz targets, made from the test
fixtures with zlib and OpenSSL:
  make_seeds.py TESTDATA CORPUS
writes CORPUS/inflate/ (zlib streams behind the target's two control bytes)
and CORPUS/pkcs7_verify/ (SignedData messages followed by the digest they
sign).  Existing seeds are kept."""
import glob
import hashlib
import os
import re
import subprocess
import sys
import tempfile
import zlib

testdata, corpus = sys.argv[1], sys.argv[2]


def write_seed(kind, name, data):
    folder = os.path.join(corpus, kind)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def read(path):
    with open(path, "rb") as f:
        return f.read()


# ---- inflate: byte 0 picks the output capacity, byte 1 the predictor width.

def deflate(data, level, strategy):
    z = zlib.compressobj(level, zlib.DEFLATED, 15, 9, strategy)
    return z.compress(data) + z.flush()


def png_rows(width, rows):
    """Rows of every PNG filter type over a smooth gradient."""
    out = bytearray()
    for r in range(rows):
        out.append(r % 5)
        out.extend((r * 7 + i * 3) & 0xFF for i in range(width))
    return bytes(out)


texts = {
    "sample": read(os.path.join(testdata, "verify", "sample.pdf")),
    "cert": read(os.path.join(testdata, "creds", "signer.pem")),
    "repeats": b"abcabcabcabc" * 200 + b"x" * 3000,
    "rows": png_rows(7, 60),
    "empty": b"",
}
strategies = {"default": zlib.Z_DEFAULT_STRATEGY, "fixed": zlib.Z_FIXED,
              "huffman": zlib.Z_HUFFMAN_ONLY, "rle": zlib.Z_RLE}
for name, text in texts.items():
    for level in (0, 1, 9):
        for sname, strategy in strategies.items():
            if level == 0 and sname != "default":
                continue
            write_seed("inflate", "%s-%d-%s" % (name, level, sname),
                       bytes([0xFF, 6]) + deflate(text, level, strategy))

# The Flate streams of the PDF fixtures (object streams, contents, xref streams).
stream_re = re.compile(rb"/FlateDecode.*?stream\r?\n", re.S)
for pdf in sorted(glob.glob(os.path.join(testdata, "pdf", "*.pdf"))):
    data = read(pdf)
    for i, m in enumerate(stream_re.finditer(data)):
        end = data.find(b"endstream", m.end())
        if end > m.end() and end - m.end() < 65536:
            base = os.path.splitext(os.path.basename(pdf))[0]
            write_seed("inflate", "%s-%d" % (base, i), bytes([0xFF, 4]) + data[m.end():end])


# ---- pkcs7_verify: the message, then the 32-byte digest it signs.

def trimmed(der):
    """The message without the zero fill of its placeholder."""
    if len(der) >= 2 and der[1] == 0x80:  # indefinite length (BER)
        return der.rstrip(b"\0") + b"\0" * 8
    if len(der) >= 2 and der[1] & 0x80:
        k = der[1] & 0x7F
        return der[:2 + k + int.from_bytes(der[2:2 + k], "big")]
    return der[:2 + der[1]] if len(der) >= 2 else der


range_re = re.compile(rb"/ByteRange\s*\[\s*(\d+)\s+(\d+)\s+(\d+)\s+(\d+)\s*\]")
contents_re = re.compile(rb"/Contents\s*<([0-9A-Fa-f]+)>")
for pdf in sorted(glob.glob(os.path.join(testdata, "verify", "*.pdf"))):
    data = read(pdf)
    pairs = zip(range_re.finditer(data), contents_re.finditer(data))  # one of each per dictionary
    for i, (ranges, contents) in enumerate(pairs):
        a, b, c, d = (int(x) for x in ranges.groups())
        digest = hashlib.sha256(data[a:a + b] + data[c:c + d]).digest()
        name = "%s-%d" % (os.path.splitext(os.path.basename(pdf))[0], i)
        write_seed("pkcs7_verify", name, trimmed(bytes.fromhex(contents.group(1).decode())) + digest)

# Detached CMS signatures by OpenSSL: with one certificate, with a chain,
# with large and small keys and without a common name.
creds = os.path.join(testdata, "creds")
content = b"The signed byte ranges of a document.\n"
signers = {name: ["-signer", os.path.join(creds, name + ".pem")]
           for name in ("signer", "signer4096", "nocn", "expired")}
signers["chain"] = ["-signer", os.path.join(creds, "chain_signer.crt"),
                    "-inkey", os.path.join(creds, "chain_ca_first.pem"),
                    "-certfile", os.path.join(creds, "ca.pem")]
with tempfile.TemporaryDirectory() as work:
    content_path = os.path.join(work, "content")
    with open(content_path, "wb") as f:
        f.write(content)
    for name, args in signers.items():
        der = subprocess.run(["openssl", "cms", "-sign", "-binary", "-md", "sha256", "-outform", "DER",
                              "-nosmimecap", "-in", content_path] + args,
                             check=True, capture_output=True).stdout
        write_seed("pkcs7_verify", "openssl-" + name, der + hashlib.sha256(content).digest())
