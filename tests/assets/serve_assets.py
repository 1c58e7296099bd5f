#!/usr/bin/python3
"""Serve the console assets the way node-console does, for browser checks.

Only the eight request lines of the console are answered, with the console's
content types and its fixed header tail; everything else gets the 404 answer.
Each request line is logged to standard error so stray fetches show up.

usage: serve_assets.py ASSET_DIR [PORT]   (binds 127.0.0.1 only; port 0 picks a free one)
"""
import http.server
import os
import sys

CSP = ("default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' blob:; "
       "connect-src 'none'; font-src 'none'; object-src 'none'; base-uri 'none'; "
       "form-action 'none'; frame-ancestors 'none'")

# URL path -> (file below the asset directory, content type)
ROUTES = {
    "/": ("index.html", "text/html; charset=utf-8"),
    "/index.html": ("index.html", "text/html; charset=utf-8"),
    "/console.css": ("console.css", "text/css; charset=utf-8"),
    "/console.js": ("console.js", "text/javascript; charset=utf-8"),
    "/manifest.json": ("manifest.json", "application/manifest+json"),
    "/favicon.svg": ("favicon.svg", "image/svg+xml"),
    "/selmir-client-runtime.js": ("runtime/src/selmir-client-runtime.js",
                                  "text/javascript; charset=utf-8"),
    "/selmir-client-consent.css": ("runtime/src/selmir-client-consent.css",
                                   "text/css; charset=utf-8"),
}


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    asset_dir = "."

    def answer(self, status, ctype, body):
        self.send_response_only(status)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.send_header("Cache-Control", "no-store")
        self.send_header("X-Content-Type-Options", "nosniff")
        self.send_header("Referrer-Policy", "no-referrer")
        self.send_header("Content-Security-Policy", CSP)
        self.end_headers()
        self.wfile.write(body)
        self.close_connection = True

    def do_GET(self):
        sys.stderr.write("REQUEST %s\n" % self.requestline)
        route = ROUTES.get(self.path)
        if route is None:
            self.answer(404, "text/plain", b"Not found\n")
            return
        with open(os.path.join(self.asset_dir, route[0]), "rb") as f:
            self.answer(200, route[1], f.read())

    def do_other(self):
        sys.stderr.write("REQUEST %s\n" % self.requestline)
        self.answer(404, "text/plain", b"Not found\n")

    do_HEAD = do_POST = do_PUT = do_DELETE = do_OPTIONS = do_other

    def log_message(self, fmt, *args):
        pass


def main():
    Handler.asset_dir = sys.argv[1]
    port = int(sys.argv[2]) if len(sys.argv) > 2 else 18714
    server = http.server.HTTPServer(("127.0.0.1", port), Handler)
    sys.stderr.write("serving %s on 127.0.0.1:%d\n" % (Handler.asset_dir, server.server_address[1]))
    sys.stderr.flush()
    server.serve_forever()


if __name__ == "__main__":
    main()
