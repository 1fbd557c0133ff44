#!/usr/bin/env python3
"""Loopback HTTPS server for the dictionary pack tests.

    pack_server.py <cert.pem> <key.pem> <dir>

Prints its port on the first line of standard output, then serves every GET with the answer the
test left in <dir>: the status in <dir>/status (200 when absent) and the body in <dir>/body (empty
when absent). While <dir>/hold exists the answer waits, so a test can look at a download in flight.
Each request is appended to <dir>/requests as one JSON line {"path", "headers"} before any waiting.
"""
import http.server
import json
import os
import ssl
import sys
import time


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        d = self.server.answer_dir
        with open(os.path.join(d, "requests"), "a", encoding="utf-8") as f:
            f.write(json.dumps({"path": self.path, "headers": dict(self.headers.items())}) + "\n")
        while os.path.exists(os.path.join(d, "hold")):
            time.sleep(0.02)
        status = 200
        if os.path.exists(os.path.join(d, "status")):
            with open(os.path.join(d, "status"), encoding="utf-8") as f:
                status = int(f.read().strip())
        body = b""
        if os.path.exists(os.path.join(d, "body")):
            with open(os.path.join(d, "body"), "rb") as f:
                body = f.read()
        self.send_response(status)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def main():
    cert, key, answer_dir = sys.argv[1:4]
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    server.answer_dir = answer_dir
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
