/* The floor for the node-console benchmark: the least a server can do to give
 * the same answers. One connection at a time, blocking calls only: accept,
 * one recv, the route, open, fstat, read the file after the head in one
 * buffer, one send of head and body, close, close. Same request lines, same
 * bytes (head, security headers, 404) as node-console.
 *
 * usage: floor PORT ASSET_DIR CLIENT_DIR
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

/* Begins with CRLF so it ends the Content-Length line the caller has just written, and ends with a
   blank line, so it closes every response head. */
#define TAIL                                                                                   \
  "\r\nConnection: close\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n"    \
  "Referrer-Policy: no-referrer\r\nContent-Security-Policy: default-src 'none'; script-src "   \
  "'self'; style-src 'self'; img-src 'self' blob:; connect-src 'none'; font-src 'none'; "      \
  "object-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'\r\n\r\n"

/* A request matches a route when its first received bytes start with prefix; client picks
   CLIENT_DIR (argv[3]) over ASSET_DIR (argv[2]); type becomes Content-Type. */
static const struct {
  const char *prefix, *name, *type;
  int client;
} routes[] = {
    {"GET / HTTP/1.", "index.html", "text/html; charset=utf-8", 0},
    {"GET /index.html HTTP/1.", "index.html", "text/html; charset=utf-8", 0},
    {"GET /console.css HTTP/1.", "console.css", "text/css; charset=utf-8", 0},
    {"GET /console.js HTTP/1.", "console.js", "text/javascript; charset=utf-8", 0},
    {"GET /manifest.json HTTP/1.", "manifest.json", "application/manifest+json", 0},
    {"GET /favicon.svg HTTP/1.", "favicon.svg", "image/svg+xml", 0},
    {"GET /selmir-client-runtime.js HTTP/1.", "selmir-client-runtime.js",
     "text/javascript; charset=utf-8", 1},
    {"GET /selmir-client-consent.css HTTP/1.", "selmir-client-consent.css",
     "text/css; charset=utf-8", 1},
};
/* Content-Length 10 is the length of "Not found\n"; the send below drops the array's terminating
   NUL. */
static const char not_found[] =
    "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nContent-Length: 10" TAIL "Not found\n";

/* Space kept before the body in buf so the head can be copied directly in front of it and both go
   out in one send. */
#define HEAD_ROOM 1024
/* Files larger than 64 MiB get the 404 answer. */
#define MAX_FILE (64 << 20)
static char buf[HEAD_ROOM + MAX_FILE];

/* Retries partial sends; on error or a zero return it gives up silently. MSG_NOSIGNAL keeps a
   closed peer from raising SIGPIPE. */
static void send_all(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t r = send(fd, p, n, MSG_NOSIGNAL);
    if (r <= 0) return;
    p += r;
    n -= (size_t)r;
  }
}

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  /* File paths built once at start; index i matches routes[i]. */
  char path[8][4096];
  for (int i = 0; i < 8; i++)
    snprintf(path[i], sizeof path[i], "%s/%s", routes[i].client ? argv[3] : argv[2],
             routes[i].name);
  int ls = socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  setsockopt(ls, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  struct sockaddr_in a = {.sin_family = AF_INET, .sin_port = htons((unsigned short)atoi(argv[1])),
                          .sin_addr.s_addr = htonl(0x7f000001)};
  if (bind(ls, (struct sockaddr*)&a, sizeof a) < 0 || listen(ls, 128) < 0) return 1;
  char req[4096];
  for (;;) {
    int c = accept4(ls, NULL, NULL, SOCK_CLOEXEC);
    if (c < 0) continue;
    /* Only this one recv is looked at, so the request line must arrive in it; on failure or an
       empty read no route matches and the 404 is sent. */
    ssize_t n = recv(c, req, sizeof req, 0);
    int r = -1;
    for (int i = 0; n > 0 && i < 8; i++) {
      size_t m = strlen(routes[i].prefix);
      if ((size_t)n >= m && memcmp(req, routes[i].prefix, m) == 0) {
        r = i;
        break;
      }
    }
    int f = r < 0 ? -1 : open(path[r], O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (f < 0 || fstat(f, &st) < 0 || !S_ISREG(st.st_mode) || st.st_size > MAX_FILE) {
      send_all(c, not_found, sizeof not_found - 1);
    } else {
      char* body = buf + HEAD_ROOM;
      /* A single read; Content-Length uses got, not st_size, so the head always matches the bytes
         sent. */
      ssize_t got = read(f, body, (size_t)st.st_size);
      if (got < 0) got = 0;
      char head[HEAD_ROOM];
      int h = snprintf(head, sizeof head, "HTTP/1.1 200 OK\r\nContent-Type: %s\r\nContent-Length: %ld" TAIL,
                       routes[r].type, (long)got);
      memcpy(body - h, head, (size_t)h);
      send_all(c, body - h, (size_t)(h + got));
    }
    /* A file opened but rejected (not regular, too large) is closed here too. */
    if (f >= 0) close(f);
    close(c);
  }
}
