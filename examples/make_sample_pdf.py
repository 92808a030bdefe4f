#!/usr/bin/env python3
"""Writes examples/sample.pdf: a small one-page document with a classic
cross-reference table, used by the demo and as a signing sample."""
import sys

content = (b"BT /F1 24 Tf 72 720 Td (pdfsign sample document) Tj ET\n"
           b"BT /F1 12 Tf 72 690 Td (A one-page PDF for signing and verification demos.) Tj ET\n")
objects = [
    b"<< /Type /Catalog /Pages 2 0 R >>",
    b"<< /Type /Pages /Kids [ 3 0 R ] /Count 1 >>",
    b"<< /Type /Page /Parent 2 0 R /MediaBox [ 0 0 612 792 ] "
    b"/Resources << /Font << /F1 4 0 R >> >> /Contents 5 0 R >>",
    b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    b"<< /Length %d >>\nstream\n" % len(content) + content + b"endstream",
]

out = bytearray(b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n")
offsets = []
for number, body in enumerate(objects, start=1):
    offsets.append(len(out))
    out += b"%d 0 obj\n" % number + body + b"\nendobj\n"
xref = len(out)
out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
for offset in offsets:
    out += b"%010d 00000 n \n" % offset
out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)

path = sys.argv[1] if len(sys.argv) > 1 else "examples/sample.pdf"
with open(path, "wb") as f:
    f.write(out)
