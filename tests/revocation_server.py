#!/usr/bin/env python3
"""Test-only revocation services over HTTP, for the tests.

Starts a real OCSP responder (`openssl ocsp -index ... -port 0`) for the CA
of tests/fixtures/gen_revocation.sh and serves that CA's CRLs by GET, then
issues the certificates whose URLs name the two ports into WORK_DIR:

  inter.crt     CN=Revocation CA under the root; CRL at /root.crl
  good.crt      CN=Good Signer (1001): OCSP, and CRL at /inter.crl
  revoked.crt   CN=Revoked Signer (1002), revoked in 2024: the same URLs
  late.crt      CN=Late Signer (1003), revoked on 2040-01-01: the same URLs
  stranger.crt  CN=Stranger Signer (1004), not in the responder's list
  crl-only.crt  CN=Good Signer again (1001), CRL URL alone
  down.crt      CN=Down Signer (1005), both URLs on a port where nothing listens
  NAME.pem      each end certificate, the CA's and the key: signing credentials

The CRL server answers GET /NAME.crl with each CRL of the fixtures, and
404 for any other path.

Usage: revocation_server.py FIXTURE_DIR WORK_DIR; prints "HTTP_PORT
OCSP_PORT" on its first line, then serves until it is terminated, and then
stops the responder too.
"""
import ctypes
import http.server
import os
import signal
import socket
import subprocess
import sys

fixtures, work = sys.argv[1], sys.argv[2]


def die_with_parent():
    """The responder ends when this server does, however it ends."""
    ctypes.CDLL(None).prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG


def start_responder():
    """The OCSP responder on a port of its choosing, and that port."""
    f = lambda name: os.path.join(fixtures, name)
    proc = subprocess.Popen(
        ["openssl", "ocsp", "-index", f("index.txt"), "-port", "0", "-CA", f("inter-base.crt"),
         "-rsigner", f("ocsp.crt"), "-rkey", f("ocsp.key"), "-ndays", "1"],
        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, preexec_fn=die_with_parent)
    line = proc.stdout.readline().decode()  # "ACCEPT [::]:PORT PID=..."
    if not line.startswith("ACCEPT"):
        proc.kill()
        sys.exit("the OCSP responder did not start")
    return proc, int(line.split()[1].rsplit(":", 1)[1])


def closed_port():
    """A port of 127.0.0.1 where nothing listens (taken and given back)."""
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def issue(name, subject, issuer, issuer_key, serial, ocsp=None, crl=None, ca=False):
    """Issues WORK_DIR/NAME.crt for the fixture key of `name`."""
    key = os.path.join(fixtures, name.split("-")[0] + ".key")
    if name == "crl-only":
        key = os.path.join(fixtures, "good.key")
    csr = os.path.join(work, name + ".csr")
    ext = os.path.join(work, name + ".ext")
    subprocess.run(["openssl", "req", "-new", "-key", key, "-out", csr,
                    "-subj", "/CN=%s/O=Quenvale Test" % subject], check=True, capture_output=True)
    lines = ["authorityKeyIdentifier=keyid", "subjectKeyIdentifier=hash"]
    if ca:
        lines += ["basicConstraints=critical,CA:TRUE", "keyUsage=critical,keyCertSign,cRLSign"]
    else:
        lines += ["basicConstraints=CA:FALSE", "keyUsage=critical,digitalSignature,nonRepudiation"]
    if ocsp:
        lines.append("authorityInfoAccess=OCSP;URI:" + ocsp)
    if crl:
        lines.append("crlDistributionPoints=URI:" + crl)
    with open(ext, "w") as f:
        f.write("\n".join(lines) + "\n")
    subprocess.run(["openssl", "x509", "-req", "-in", csr, "-CA", issuer, "-CAkey", issuer_key,
                    "-set_serial", serial, "-days", "7300", "-sha256", "-extfile", ext,
                    "-out", os.path.join(work, name + ".crt")], check=True, capture_output=True)
    os.remove(csr)
    os.remove(ext)


responder, ocsp_port = start_responder()
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), http.server.BaseHTTPRequestHandler)
http_port = server.server_address[1]
ocsp_url = "http://127.0.0.1:%d/" % ocsp_port
crl_url = "http://127.0.0.1:%d/inter.crl" % http_port
root = (os.path.join(fixtures, "root.crt"), os.path.join(fixtures, "root.key"))
inter = (os.path.join(work, "inter.crt"), os.path.join(fixtures, "inter.key"))
issue("inter", "Revocation CA", *root, "0x2001", crl="http://127.0.0.1:%d/root.crl" % http_port, ca=True)
issue("good", "Good Signer", *inter, "0x1001", ocsp_url, crl_url)
issue("revoked", "Revoked Signer", *inter, "0x1002", ocsp_url, crl_url)
issue("late", "Late Signer", *inter, "0x1003", ocsp_url, crl_url)
issue("stranger", "Stranger Signer", *inter, "0x1004", ocsp_url, None)
issue("crl-only", "Good Signer", *inter, "0x1001", None, crl_url)
down = closed_port()
issue("down", "Down Signer", *inter, "0x1005", "http://127.0.0.1:%d/" % down,
      "http://127.0.0.1:%d/inter.crl" % down)
with open(inter[0]) as f:
    inter_pem = f.read()
for name in ("good", "revoked", "late", "stranger", "crl-only", "down"):
    key = "good" if name == "crl-only" else name
    with open(os.path.join(work, name + ".crt")) as c, open(os.path.join(fixtures, key + ".key")) as k:
        pem = c.read() + inter_pem + k.read()
    with open(os.path.join(work, name + ".pem"), "w") as f:
        f.write(pem)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, body, status=200):
        self.send_response(status)
        self.send_header("Content-Type", "application/pkix-crl")
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        name = self.path.lstrip("/")
        path = os.path.join(fixtures, name)
        if name.endswith(".crl") and "/" not in name and os.path.isfile(path):
            with open(path, "rb") as f:
                self.answer(f.read())
        else:
            self.answer(b"no such list", status=404)


def stop(*_):
    responder.terminate()
    responder.wait()
    os._exit(0)


signal.signal(signal.SIGTERM, stop)
server.RequestHandlerClass = Handler
# The ports in one write; then the test stops reading, so nothing more goes
# to standard output.
os.write(1, b"%d %d\n" % (http_port, ocsp_port))
devnull = os.open(os.devnull, os.O_WRONLY)
os.dup2(devnull, 1)
server.serve_forever()
