// Tool check for the user-mode emulator: openat2 (437) with RESOLVE_BENEATH
// on "." must succeed, and on a missing name must fail with ENOENT, not ENOSYS.
// Exit status: 0 when both hold, otherwise the failing errno (38 = ENOSYS).
struct open_how {
  unsigned long long flags, mode, resolve;
};

static long sys4(long n, long a, long b, long c, long d) {
  register long x8 __asm__("x8") = n;
  register long x0 __asm__("x0") = a;
  register long x1 __asm__("x1") = b;
  register long x2 __asm__("x2") = c;
  register long x3 __asm__("x3") = d;
  __asm__ volatile("svc #0" : "+r"(x0) : "r"(x8), "r"(x1), "r"(x2), "r"(x3) : "memory");
  return x0;
}

enum { kOpenat2 = 437, kExitGroup = 94, kAtFdcwd = -100, kResolveBeneath = 8, kEnoent = 2 };

void _start(void) {
  struct open_how how = {0, 0, kResolveBeneath};
  long status = 0;
  long fd = sys4(kOpenat2, kAtFdcwd, (long)".", (long)&how, sizeof how);
  if (fd < 0) {
    status = -fd;
  } else {
    long missing = sys4(kOpenat2, kAtFdcwd, (long)"no-such-name.zevo", (long)&how, sizeof how);
    if (missing != -kEnoent) status = missing < 0 ? -missing : 1;
  }
  sys4(kExitGroup, status, 0, 0, 0);
  for (;;) {
  }
}
