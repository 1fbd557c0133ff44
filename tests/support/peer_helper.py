#!/usr/bin/env python3
"""Starts the tests' loopback peers for test programs that cannot start a Linux process themselves
(the Windows tests under wine).

    peer_helper.py

Prints its port on the first line of standard output, then serves 127.0.0.1. A test program keeps
one connection and sends one JSON line per request, each answered by one JSON line:
  {"start": [argv...]}  starts the program (a script of the repository run by this interpreter, or
                        any program on PATH) and answers {"id": N, "line": <its first output line>}
                        once that line is written (the port it took, or its "listening");
  {"run": [argv...]}    runs a program to its end: {"code": <exit code>};
  {"stop": N}           ends that peer and waits for it: {}.
Anything wrong is answered {"error": text}. When the connection closes, every peer started over it
is ended, so a test program that dies leaves nothing behind.
"""
import json
import os
import socket
import subprocess
import sys
import threading

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def command(argv):
    first = argv[0]
    if first.endswith(".py"):
        return [sys.executable, os.path.join(SOURCE_DIR, first)] + argv[1:]
    return argv


def serve(conn):
    peers = {}
    reader = conn.makefile("r", encoding="utf-8")
    writer = conn.makefile("w", encoding="utf-8")
    try:
        for line in reader:
            try:
                request = json.loads(line)
                if "start" in request:
                    proc = subprocess.Popen(command(request["start"]), stdout=subprocess.PIPE,
                                            stdin=subprocess.DEVNULL, text=True)
                    first = proc.stdout.readline().rstrip("\n")
                    # The rest of its output is read and dropped, so it never blocks on a full pipe.
                    threading.Thread(target=proc.stdout.read, daemon=True).start()
                    peers[proc.pid] = proc
                    answer = {"id": proc.pid, "line": first}
                elif "run" in request:
                    answer = {"code": subprocess.run(command(request["run"]), stdin=subprocess.DEVNULL).returncode}
                elif "stop" in request:
                    proc = peers.pop(request["stop"], None)
                    if proc:
                        proc.terminate()
                        proc.wait()
                    answer = {}
                else:
                    answer = {"error": "unknown request"}
            except Exception as e:  # the test reads the text
                answer = {"error": str(e)}
            writer.write(json.dumps(answer) + "\n")
            writer.flush()
    finally:
        for proc in peers.values():
            proc.terminate()
            proc.wait()
        conn.close()


def main():
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    print(listener.getsockname()[1], flush=True)
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=serve, args=(conn,), daemon=True).start()


main()
