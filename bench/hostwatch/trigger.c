/* Benchmark driver: runs one observer program (hostwatch or the floor) for a
 * full run and measures trigger-to-file latency and peak RSS.
 *
 * usage: trigger OUTDIR -- PROGRAM [ARG...]
 *
 * Starts PROGRAM (standard output to /dev/null, environment inherited), waits
 * for its first observation file, then sends 1999 trigger connections to
 * 127.0.0.1:18716, one at a time: each latency runs from just before the
 * connect to the moment OUTDIR/observation.json holds the new document: a
 * file of that name closed after writing (IN_CLOSE_WRITE) or renamed into
 * place (IN_MOVED_TO, as hostwatch replaces it). Prints one line:
 *   triggers N mean-us M p50-us A p90-us B p99-us C max-us D maxrss-kib R status S
 * Every wait is bounded (5 s per observation).
 */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

enum { kTriggers = 1999, kWaitMs = 5000 };

static pid_t child;

static void die(const char *msg) {
  fprintf(stderr, "trigger: %s\n", msg);
  if (child > 0) kill(child, SIGKILL);
  exit(1);
}

static double now_us(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec * 1e6 + (double)t.tv_nsec / 1e3;
}

/* Waits until observation.json is written in place or renamed into place. */
static void wait_written(int in) {
  char buf[4096] __attribute__((aligned(8)));
  for (;;) {
    struct pollfd p = {.fd = in, .events = POLLIN};
    if (poll(&p, 1, kWaitMs) != 1) die("no observation within 5 s");
    ssize_t n = read(in, buf, sizeof buf);
    if (n <= 0) die("inotify read failed");
    for (char *e = buf; e < buf + n;) {
      struct inotify_event *ev = (struct inotify_event *)e;
      if (ev->len && strcmp(ev->name, "observation.json") == 0) return;
      e += sizeof *ev + ev->len;
    }
  }
}

static int cmp(const void *a, const void *b) {
  double x = *(const double *)a, y = *(const double *)b;
  return x < y ? -1 : x > y;
}

int main(int argc, char **argv) {
  if (argc < 4 || strcmp(argv[2], "--") != 0) {
    fprintf(stderr, "usage: trigger OUTDIR -- PROGRAM [ARG...]\n");
    return 2;
  }
  int in = inotify_init1(IN_CLOEXEC);
  if (in < 0 || inotify_add_watch(in, argv[1], IN_CLOSE_WRITE | IN_MOVED_TO) < 0) die("inotify");

  child = fork();
  if (child == 0) {
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    execv(argv[3], argv + 3);
    _exit(127);
  }
  wait_written(in);

  static double lat[kTriggers];
  struct sockaddr_in a = {.sin_family = AF_INET, .sin_port = htons(18716)};
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (int i = 0; i < kTriggers; i++) {
    double t0 = now_us();
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0 || connect(s, (struct sockaddr *)&a, sizeof a) != 0) die("connect failed");
    wait_written(in);
    lat[i] = now_us() - t0;
    close(s);
  }

  int status;
  struct rusage ru;
  struct pollfd none = {.fd = -1};
  for (int waited = 0; wait4(child, &status, WNOHANG, &ru) == 0; waited += 10) {
    if (waited > kWaitMs) die("program did not end after the last observation");
    poll(&none, 0, 10);
  }
  double sum = 0;
  for (int i = 0; i < kTriggers; i++) sum += lat[i];
  qsort(lat, kTriggers, sizeof lat[0], cmp);
  printf("triggers %d mean-us %.1f p50-us %.1f p90-us %.1f p99-us %.1f max-us %.1f maxrss-kib %ld status %d\n",
         kTriggers, sum / kTriggers, lat[kTriggers / 2], lat[kTriggers * 9 / 10], lat[kTriggers * 99 / 100],
         lat[kTriggers - 1], ru.ru_maxrss, WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}
