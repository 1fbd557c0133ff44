"""A plain HTTP file server on the loopback address for the download tests.

Serves the folder given as the first argument on 127.0.0.1 at a free port and prints that port on
its first line of output, then serves until it is killed."""
import functools
import http.server
import sys
import threading

handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=sys.argv[1])
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
print(server.server_address[1], flush=True)
threading.Thread(target=server.serve_forever, daemon=True).start()
threading.Event().wait()
