#!/usr/bin/env python3
"""A test-only RFC 3161 time-stamp authority over HTTP, for the tests.

Answers POST requests with `openssl ts -reply` over the test PKI of
tests/fixtures/gen_tsa.sh.  The path chooses how it behaves:

  /tsa            a proper time-stamp response
  /slow           the same, after SLOW_SECONDS of silence
  /junk           200 with bytes that are no time-stamp response
  /refuse         200 with a response of status rejection
  /error          HTTP 500
  /other-imprint  a proper response, but for another hash and nonce
  /chunked        a proper response in chunked transfer coding
  /big-token      a proper response whose token carries the root sixteen
                  times (some 15 KiB), more than a signature reserves at first
  /huge           a body far larger than any response

Usage: tsa_server.py FIXTURE_DIR WORK_DIR; prints the port it listens on
(of 127.0.0.1) on its first line, then serves until it is terminated.
"""
import http.server
import os
import shutil
import subprocess
import sys
import time

SLOW_SECONDS = 4

fixtures, work = sys.argv[1], sys.argv[2]
for name in ("tsa.crt", "tsa.key", "root.crt", "tsa.cnf"):
    shutil.copy(os.path.join(fixtures, name), work)
with open(os.path.join(work, "serial"), "w") as f:
    f.write("01\n")
with open(os.path.join(fixtures, "root.crt")) as f:
    root = f.read()
with open(os.path.join(work, "many.crt"), "w") as f:
    f.write(root * 16)
with open(os.path.join(work, "tsa.cnf")) as f:
    config = f.read()
with open(os.path.join(work, "big.cnf"), "w") as f:
    f.write(config.replace("certs = $dir/root.crt", "certs = $dir/many.crt"))


def reply(query, config="tsa.cnf"):
    """The authority's answer to a DER TimeStampReq."""
    qpath = os.path.join(work, "query.tsq")
    rpath = os.path.join(work, "reply.tsr")
    with open(qpath, "wb") as f:
        f.write(query)
    subprocess.run(["openssl", "ts", "-reply", "-config", config, "-queryfile", qpath,
                    "-out", rpath], cwd=work, check=True, capture_output=True)
    with open(rpath, "rb") as f:
        return f.read()


def other_query():
    """A request for a hash and nonce nobody asked for."""
    data = os.path.join(work, "other.txt")
    with open(data, "w") as f:
        f.write("something else\n")
    return subprocess.run(["openssl", "ts", "-query", "-data", data, "-sha256", "-cert"],
                          check=True, capture_output=True).stdout


def der(tag, content):
    assert len(content) < 128
    return bytes([tag, len(content)]) + content


# TimeStampResp { PKIStatusInfo { status rejection(2), statusString { "test refusal" } } }
REFUSAL = der(0x30, der(0x30, der(0x02, b"\x02") + der(0x30, der(0x0C, b"test refusal"))))


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, body, status=200, chunked=False):
        self.send_response(status)
        self.send_header("Content-Type", "application/timestamp-reply")
        self.send_header("Connection", "close")
        if chunked:
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            for i in range(0, len(body), 700):
                piece = body[i:i + 700]
                self.wfile.write(b"%x\r\n" % len(piece) + piece + b"\r\n")
            self.wfile.write(b"0\r\n\r\n")
        else:
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

    def do_POST(self):
        query = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        path = self.path
        if path == "/slow":
            time.sleep(SLOW_SECONDS)
            path = "/tsa"
        if path == "/tsa":
            self.answer(reply(query))
        elif path == "/big-token":
            self.answer(reply(query, "big.cnf"))
        elif path == "/chunked":
            self.answer(reply(query), chunked=True)
        elif path == "/junk":
            self.answer(b"<html>not a time-stamp</html>")
        elif path == "/refuse":
            self.answer(REFUSAL)
        elif path == "/error":
            self.answer(b"broken", status=500)
        elif path == "/other-imprint":
            self.answer(reply(other_query()))
        elif path == "/huge":
            self.send_response(200)
            self.send_header("Content-Length", str(64 << 20))
            self.end_headers()
            try:
                for _ in range(64 << 4):
                    self.wfile.write(bytes(64 << 10))
            except OSError:
                pass
        else:
            self.answer(b"no such authority", status=404)


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
# The port in one write; then the test stops reading, so nothing more goes
# to standard output.
os.write(1, b"%d\n" % server.server_address[1])
devnull = os.open(os.devnull, os.O_WRONLY)
os.dup2(devnull, 1)
server.serve_forever()
