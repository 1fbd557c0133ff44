#!/usr/bin/env python3
"""Loopback HTTPS file server for the tests that fetch over the network (the pack, the updates).

    file_server.py <cert.pem> <key.pem> <root>

Prints its port on the first line of standard output, then serves GET requests on 127.0.0.1 from
<root>/files. What the test leaves in <root> changes the answers:
  - every request is first appended to <root>/requests as one JSON line {"path", "headers"};
  - <root>/redirect holds a path: requests for any other path get a 302 to it;
  - while <root>/hold exists the answer waits, so a test can look at a download in flight;
  - <root>/status (and <root>/body, empty when absent): this answer for every path instead;
  - <root>/stream holds a size: every path answers 200 with that many bytes, made as they are sent
    (the SQLite header, then zeros), so a test can offer a body of gigabytes without keeping one;
  - /to-http/<path> gets a 302 to the same path over plain HTTP on the same port;
  - /to-plain/<path> gets a 302 to the same path on a plain-HTTP listener beside the server, which
    answers like the server itself.
A file that is not there is a 404.

    file_server.py --proxy <root>

Runs an HTTP CONNECT proxy instead: prints its port, appends each CONNECT line to <root>/connects
and tunnels the connection to the requested loopback address.
"""
import http.server
import json
import mimetypes
import os
import select
import socket
import socketserver
import ssl
import sys
import threading
import time
import urllib.parse


def read(path, mode="r"):
    with open(path, mode, **({} if "b" in mode else {"encoding": "utf-8"})) as f:
        return f.read()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def answer(self, status, body, content_type="application/octet-stream", headers=()):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        root = self.server.root
        with open(os.path.join(root, "requests"), "a", encoding="utf-8") as f:
            f.write(json.dumps({"path": self.path, "headers": dict(self.headers.items())}) + "\n")
        redirect = os.path.join(root, "redirect")
        if os.path.exists(redirect):
            target = read(redirect).strip()
            if self.path != target:
                return self.answer(302, b"moved", headers=[("Location", target)])
        while os.path.exists(os.path.join(root, "hold")):
            time.sleep(0.02)
        if self.path.startswith("/to-plain/"):
            location = "http://127.0.0.1:%d/%s" % (self.server.plain_port, self.path[len("/to-plain/"):])
            return self.answer(302, b"", headers=[("Location", location)])
        stream = os.path.join(root, "stream")
        if os.path.exists(stream):
            return self.stream(int(read(stream).strip()))
        if self.path.startswith("/to-http/"):
            location = "http://127.0.0.1:%d/%s" % (self.server.server_address[1], self.path[len("/to-http/"):])
            return self.answer(302, b"", headers=[("Location", location)])
        if os.path.exists(os.path.join(root, "status")):
            body_file = os.path.join(root, "body")
            body = read(body_file, "rb") if os.path.exists(body_file) else b""
            return self.answer(int(read(os.path.join(root, "status")).strip()), body)
        files = os.path.realpath(os.path.join(root, "files"))
        path = os.path.realpath(os.path.join(files, urllib.parse.unquote(self.path.split("?")[0]).lstrip("/")))
        if not path.startswith(files + os.sep) or not os.path.isfile(path):
            return self.answer(404, b"not found")
        kind = mimetypes.guess_type(path)[0] or "application/octet-stream"
        self.answer(200, read(path, "rb"), kind)

    def stream(self, size):
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(size))
        self.end_headers()
        zeros = bytes(1 << 20)
        try:
            head = b"SQLite format 3\0"[:size]
            self.wfile.write(head)
            sent = len(head)
            while sent < size:
                piece = zeros if size - sent >= len(zeros) else zeros[: size - sent]
                self.wfile.write(piece)
                sent += len(piece)
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError, OSError):
            self.close_connection = True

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
        with open(os.path.join(self.server.root, "connects"), "a", encoding="utf-8") as f:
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
        proxy.root = sys.argv[2]
        print(proxy.server_address[1], flush=True)
        proxy.serve_forever()
        return
    cert, key, root = sys.argv[1:4]
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    server.root = root
    plain = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    plain.daemon_threads = True
    plain.root = root
    server.plain_port = plain.plain_port = plain.server_address[1]
    threading.Thread(target=plain.serve_forever, daemon=True).start()
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
