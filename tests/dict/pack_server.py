#!/usr/bin/env python3
"""Loopback HTTPS server for the dictionary pack tests.

    pack_server.py <cert.pem> <key.pem> <dir>

Prints its port on the first line of standard output, then serves every GET with the answer the
test left in <dir>: the status in <dir>/status (200 when absent) and the body in <dir>/body (empty
when absent). While <dir>/hold exists the answer waits, so a test can look at a download in flight.
Each request is appended to <dir>/requests as one JSON line {"path", "headers"} before any waiting.
When <dir>/redirect holds a path, requests for any other path are sent there with a 302.

    pack_server.py --proxy <dir>

Runs an HTTP CONNECT proxy instead: prints its port, appends each CONNECT line to <dir>/connects
and tunnels the connection to the requested loopback address.
"""
import http.server
import json
import os
import select
import socket
import socketserver
import ssl
import sys
import time


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        d = self.server.answer_dir
        with open(os.path.join(d, "requests"), "a", encoding="utf-8") as f:
            f.write(json.dumps({"path": self.path, "headers": dict(self.headers.items())}) + "\n")
        redirect = os.path.join(d, "redirect")
        if os.path.exists(redirect):
            with open(redirect, encoding="utf-8") as f:
                target = f.read().strip()
            if self.path != target:
                self.send_response(302)
                self.send_header("Location", target)
                self.send_header("Content-Length", "5")
                self.end_headers()
                self.wfile.write(b"moved")
                return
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


class Proxy(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


class ProxyHandler(socketserver.StreamRequestHandler):
    def handle(self):
        line = self.rfile.readline().decode("latin-1").strip()
        while self.rfile.readline() not in (b"\r\n", b"\n", b""):
            pass
        with open(os.path.join(self.server.answer_dir, "connects"), "a", encoding="utf-8") as f:
            f.write(line + "\n")
        parts = line.split()
        host, _, port = parts[1].rpartition(":") if len(parts) > 1 else ("", "", "")
        if parts[:1] != ["CONNECT"] or host not in ("127.0.0.1", "localhost"):
            self.wfile.write(b"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n")
            return
        upstream = socket.create_connection((host, int(port)))
        self.wfile.write(b"HTTP/1.1 200 Connection established\r\n\r\n")
        self.wfile.flush()
        sockets = [self.connection, upstream]
        while True:
            readable, _, _ = select.select(sockets, [], [], 30)
            if not readable:
                break
            for s in readable:
                data = s.recv(65536)
                if not data:
                    upstream.close()
                    return
                (upstream if s is self.connection else self.connection).sendall(data)


def main():
    if sys.argv[1] == "--proxy":
        proxy = Proxy(("127.0.0.1", 0), ProxyHandler)
        proxy.answer_dir = sys.argv[2]
        print(proxy.server_address[1], flush=True)
        proxy.serve_forever()
        return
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
