/* The floor for the node-console benchmark: a minimal server in C that makes
 * the same system calls per connection as node-console (deadline clock reads,
 * ppoll before accept and before the one read, an existence open, the read
 * open, two sends, close) and answers the same eight request lines with the
 * same bytes. It does nothing else, so its cost is the cost of those calls.
 *
 * usage: floor PORT ASSET_DIR CLIENT_DIR
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <linux/openat2.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#define TAIL                                                                                   \
  "\r\nConnection: close\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n"    \
  "Referrer-Policy: no-referrer\r\nContent-Security-Policy: default-src 'none'; script-src "   \
  "'self'; style-src 'self'; img-src 'self' blob:; connect-src 'none'; font-src 'none'; "      \
  "object-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'\r\n\r\n"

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

static char file[1 << 20];

static void deadline(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  clock_gettime(CLOCK_MONOTONIC, &ts);
}

static int ready(int fd, int ms) {
  struct pollfd p = {fd, POLLIN, 0};
  struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
  deadline();
  return ppoll(&p, 1, &t, NULL) > 0;
}

static int open_beneath(int root, const char* name) {
  struct open_how how = {O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, 0,
                         RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS};
  return (int)syscall(SYS_openat2, root, name, &how, sizeof how);
}

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  int roots[2] = {open(argv[2], O_PATH | O_DIRECTORY | O_CLOEXEC),
                  open(argv[3], O_PATH | O_DIRECTORY | O_CLOEXEC)};
  int ls = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0), one = 1;
  struct sockaddr_in a = {.sin_family = AF_INET, .sin_port = htons(atoi(argv[1]))};
  a.sin_addr.s_addr = htonl(0x7f000001);
  setsockopt(ls, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (roots[0] < 0 || roots[1] < 0 || bind(ls, (struct sockaddr*)&a, sizeof a) || listen(ls, 16))
    return 1;
  char req[4096], head[1024];
  for (;;) {
    if (!ready(ls, 30000)) continue;
    int c = accept4(ls, NULL, NULL, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (c < 0) continue;
    ssize_t n = ready(c, 2000) ? recv(c, req, sizeof req, 0) : 0;
    int found = -1;
    for (int i = 0; n > 0 && i < 8; i++) {
      size_t m = strlen(routes[i].prefix);
      if ((size_t)n >= m && memcmp(req, routes[i].prefix, m) == 0) {
        found = i;
        break;
      }
    }
    int fd = found < 0 ? -1 : open_beneath(roots[routes[found].client], routes[found].name);
    if (fd >= 0) {
      close(fd);
      fd = open_beneath(roots[routes[found].client], routes[found].name);
    }
    if (fd >= 0) {
      ssize_t len = 0, r;
      while ((r = read(fd, file + len, sizeof file - len)) > 0) len += r;
      close(fd);
      int h = snprintf(head, sizeof head,
                       "HTTP/1.1 200 OK\r\nContent-Type: %s\r\nContent-Length: %zd" TAIL,
                       routes[found].type, len);
      if (send(c, head, h, MSG_NOSIGNAL) == h && len > 0) send(c, file, len, MSG_NOSIGNAL);
    } else {
      static const char nf[] = "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\n"
                               "Content-Length: 10" TAIL;
      if (send(c, nf, sizeof nf - 1, MSG_NOSIGNAL) == sizeof nf - 1)
        send(c, "Not found\n", 10, MSG_NOSIGNAL);
    }
    close(c);
  }
}
