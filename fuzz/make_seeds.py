#!/usr/bin/env python3
"""Seeds for the inflate, SignedData, verification and TrueType fuzz targets, made
from the test fixtures with zlib and OpenSSL:
  make_seeds.py TESTDATA CORPUS [PDFSIGN]
writes CORPUS/inflate/ (zlib streams behind the target's two control bytes),
CORPUS/pkcs7_verify/ (SignedData messages followed by the digest they sign)
and CORPUS/verify/ (the signed and twice-signed fixtures, and, with the
PDFSIGN tool given, the sample signed by it once, twice and three times;
each also with revisions appended after signing, so that verification
reaches the analysis of what changed) and CORPUS/truetype/ (small fonts
written here: both cmap formats, both loca formats, composite glyphs).  Existing seeds are kept."""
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


# ---- verify: signed documents, then revisions that change them or not.

def last_number_after(pdf, key):
    at = pdf.rfind(key)
    m = re.match(rb"\s*(\d+)", pdf[at + len(key):]) if at >= 0 else None
    return int(m.group(1)) if m else -1


def last_object(pdf, num):
    """What stands between "num 0 obj" and "endobj" in the last definition of num."""
    head = b"\n%d 0 obj" % num
    body = pdf.rfind(head) + len(head)
    return pdf[body:pdf.find(b"endobj", body)]


def with_item(text, key, item):
    close = text.find(b"]", text.find(key))
    return text[:close] + b" " + item + b" " + text[close:]


def content_stream(text):
    data = b"BT /F1 24 Tf 72 700 Td (" + text + b") Tj ET"
    return b"<< /Length %d >>\nstream\n" % len(data) + data + b"\nendstream"


def revised(pdf, objects, with_xref=True):
    """pdf with a revision that defines the objects, chained by /Prev, or bare."""
    prev, root = last_number_after(pdf, b"startxref"), last_number_after(pdf, b"/Root")
    size = last_number_after(pdf, b"/Size")
    rows = b""
    for num, body in objects:
        rows += b"%d 1\n%010d 00000 n \n" % (num, len(pdf))
        pdf += b"%d 0 obj\n" % num + body + b"\nendobj\n"
        size = max(size, num + 1)
    if not with_xref:
        return pdf
    return pdf + b"xref\n" + rows + b"trailer\n<< /Root %d 0 R /Size %d /Prev %d >>\nstartxref\n%d\n%%%%EOF\n" % (
        root, size, prev, len(pdf))


verify = os.path.join(testdata, "verify")
signed = {base: os.path.join(verify, base + ".pdf") for base in ("podofo", "podofo2")}
# ---- truetype: a font of five glyphs (.notdef, "A", "B" a composite of "A",
# a composite of "B" with a scale, the space), each cmap and loca format.

def truetype_font(format12, long_loca):
    import struct
    be = struct.pack
    simple = be(">hhhhhHHBhh", 1, 0, 0, 10, 10, 0, 0, 1, 0, 0)
    glyphs = [simple, simple, be(">hhhhhHHbb", -1, 0, 0, 10, 10, 0, 1, 0, 0),
              be(">hhhhhHHbbH", -1, 0, 0, 10, 10, 0x0008, 2, 0, 0, 0x4000), b""]
    glyf, loca = b"", []
    for g in glyphs:
        loca.append(len(glyf))
        glyf += g + b"\0" * (len(g) % 2)
    loca.append(len(glyf))
    loca = b"".join(be(">I", o) if long_loca else be(">H", o // 2) for o in loca)
    if format12:
        groups = [(0x20, 0x20, 4), (0x41, 0x43, 1), (0x1F600, 0x1F600, 3)]
        sub = be(">HHIII", 12, 0, 16 + 12 * len(groups), 0, len(groups))
        sub += b"".join(be(">III", *g) for g in groups)
        cmap = be(">HHHHI", 0, 1, 3, 10, 12) + sub
    else:
        ends, starts, deltas = [0x20, 0x43, 0xFFFF], [0x20, 0x41, 0xFFFF], [4 - 0x20, 1 - 0x41, 1]
        sub = b"".join(be(">H", e) for e in ends) + b"\0\0" + b"".join(be(">H", v) for v in starts)
        sub += b"".join(be(">h", d) for d in deltas) + b"\0" * 6
        sub = be(">HHHHHHH", 4, 14 + len(sub), 0, 6, 4, 1, 2) + sub
        cmap = be(">HHHHI", 0, 1, 3, 1, 12) + sub
    tables = {
        b"head": be(">IIIIHHQQhhhhHHhhh", 0x10000, 0, 0, 0x5F0F3CF5, 0, 1000, 0, 0, 0, -200, 900, 800,
                    0, 8, 2, 1 if long_loca else 0, 0),
        b"hhea": be(">IhhhHhhhhhhhhhhhH", 0x10000, 800, -200, 0, 900, 0, 0, 900, 1, 0, 0, 0, 0, 0, 0, 0, 4),
        b"maxp": be(">IH", 0x5000, 5),
        b"hmtx": be(">HhHhHhHhh", 500, 0, 600, 10, 650, 10, 700, 10, 0),
        b"cmap": cmap, b"loca": loca, b"glyf": glyf,
        b"post": be(">IIhhIIIII", 0x30000, 0, -100, 50, 0, 0, 0, 0, 0),
        b"name": be(">HHHHHHHHH", 0, 1, 18, 3, 1, 0x409, 6, 8, 0) + "Seed".encode("utf-16-be"),
    }
    out = be(">IHHHH", 0x10000, len(tables), 0, 0, 0)
    offset, body = 12 + 16 * len(tables), b""
    for tag in sorted(tables):
        data = tables[tag]
        out += tag + be(">III", 0, offset + len(body), len(data))
        body += data + b"\0" * (-len(data) % 4)
    return out + body


for format12 in (False, True):
    for long_loca in (False, True):
        write_seed("truetype", "font_%d_%d.ttf" % (12 if format12 else 4, long_loca),
                   truetype_font(format12, long_loca))


if len(sys.argv) > 3:  # the sample signed by this library's tool, each time once more
    tool, previous = sys.argv[3], os.path.join(verify, "sample.pdf")
    for times, extra in ((1, []), (2, ["--visible", "1:50,50,200,60"]), (3, [])):
        path = os.path.join(corpus, "verify", "ours%d.pdf" % times)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        if subprocess.run([tool, "sign", previous, path, "--cert", os.path.join(testdata, "creds", "signer.pem")]
                          + extra, capture_output=True).returncode != 0:
            break
        signed["ours%d" % times], previous = path, path
field = b"<< /Type /Annot /Subtype /Widget /FT /Sig /T (Extra) /P 3 0 R /Rect [0 0 0 0] /F 132 >>"
freetext = b"<< /Type /Annot /Subtype /FreeText /Rect [72 600 300 650] /Contents (PAY 1,000,000 EUR) >>"
for base, path in signed.items():  # the sample signed: page 3, font 4, content 5
    if not os.path.exists(path):
        continue
    pdf = read(path)
    form_num = last_number_after(pdf, b"/AcroForm")
    page, form = last_object(pdf, 3), last_object(pdf, form_num)
    catalog = b"<< /Type /Catalog /Pages 2 0 R /AcroForm %d 0 R /OpenAction [3 0 R /Fit] >>" % form_num
    changes = {
        "content": [(5, content_stream(b"PAY 1,000,000 EUR"))],
        "empty-dict": [(60, b"<< >>")],
        "font-emptied": [(4, b"<<>>")],
        "freetext": [(60, freetext), (3, with_item(page, b"/Annots", b"60 0 R"))],
        "open-action": [(1, catalog)],
        "empty-field": [(61, field), (3, with_item(page, b"/Annots", b"61 0 R")),
                        (form_num, with_item(form, b"/Fields", b"61 0 R"))],
    }
    for name, objects in changes.items():
        write_seed("verify", "%s-%s.pdf" % (base, name), revised(pdf, objects))
    write_seed("verify", base + "-content-bare.pdf", revised(pdf, changes["content"], False))
