/* The floor for the hostwatch benchmark: the same work with plain libc and
 * nothing else. Listens on 127.0.0.1:18716, then takes observations: reads
 * /proc/meminfo and /proc/uptime, builds the same one-line document, replaces
 * OUTDIR/observation.json as hostwatch does (a new file written, synced and
 * renamed over it) and prints it (stdout fully buffered, 64 KiB, flushed
 * before each wait), then waits up to 15 s for a trigger connection, which it
 * closes at once. Ends after observation 2000. No argument checks beyond the
 * count.
 *
 * usage: floor LABEL RUN OUTDIR
 */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

static char meminfo[1 << 16], uptime[256], doc[1024], path[4096], tmp[4096];

static size_t slurp(const char *name, char *buf, size_t cap) {
  int fd = open(name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) exit(120);
  size_t n = 0;
  ssize_t r;
  while (n < cap - 1 && (r = read(fd, buf + n, cap - 1 - n)) > 0) n += (size_t)r;
  close(fd);
  buf[n] = 0;
  return n;
}

/* Digit run after key (from the start when key is empty), past spaces and
 * tabs, leading zeros dropped; "null" when missing. */
static char *field(char *out, const char *text, const char *key) {
  const char *p = *key ? strstr(text, key) : text;
  if (!p) return stpcpy(out, "null");
  p += strlen(key);
  while (*p == ' ' || *p == '\t') p++;
  const char *s = p;
  while (*p >= '0' && *p <= '9') p++;
  if (p == s) return stpcpy(out, "null");
  while (s + 1 < p && *s == '0') s++;
  memcpy(out, s, (size_t)(p - s));
  return out + (p - s);
}

int main(int argc, char **argv) {
  if (argc != 4) return 2;
  static char outbuf[65536];
  setvbuf(stdout, outbuf, _IOFBF, sizeof outbuf);
  snprintf(path, sizeof path, "%s/observation.json", argv[3]);
  snprintf(tmp, sizeof tmp, "%s/.floor-tmp", argv[3]);

  int ls = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(ls, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  struct sockaddr_in a = {.sin_family = AF_INET, .sin_port = htons(18716)};
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(ls, (struct sockaddr *)&a, sizeof a) || listen(ls, 16)) return 126;

  for (int n = 1;; n++) {
    slurp("/proc/meminfo", meminfo, sizeof meminfo);
    slurp("/proc/uptime", uptime, sizeof uptime);
    char *d = doc;
    d += sprintf(d, "{\"schema\":\"oruvane.node.local-observation.v1\",\"hostLabel\":\"%s\",\"runId\":\"%s\","
                 "\"sequence\":%d,\"linuxUptimeSeconds\":", argv[1], argv[2], n);
    d = field(d, uptime, "");
    d = stpcpy(d, ",\"memoryTotalKiB\":");
    d = field(d, meminfo, "MemTotal:");
    d = stpcpy(d, ",\"memoryAvailableKiB\":");
    d = field(d, meminfo, "MemAvailable:");
    d = stpcpy(d, ",\"source\":\"native-procfs\",\"scope\":\"linux-vm\",\"enrollment\":\"unregistered\","
               "\"signed\":false,\"cellRuntime\":false,\"peerCount\":null,\"cellCount\":null,"
               "\"economicState\":\"unconnected\"}\n");
    size_t len = (size_t)(d - doc);
    int fd = open(tmp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0 || write(fd, doc, len) != (ssize_t)len || fsync(fd) != 0) return 120;
    if (close(fd) != 0 || rename(tmp, path) != 0) return 120;
    fwrite(doc, 1, len, stdout);
    if (n >= 2000) return 0;
    fflush(stdout);
    struct pollfd p = {.fd = ls, .events = POLLIN};
    if (poll(&p, 1, 15000) == 1) {
      int c = accept4(ls, NULL, NULL, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (c >= 0) close(c);
    }
  }
}
