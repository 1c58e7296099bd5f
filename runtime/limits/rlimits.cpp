// Resource limits, applied once during start-up after every memory area has
// been reserved: stack, core files, CPU time, address space and the
// wall-clock alarm. Exceeding a time limit raises a signal that the trap
// handler reports.
#include "runtime/limits/trap.h"
#include "runtime/start/env.h"
#include "runtime/start/globals.h"
#include "runtime/start/hooks.h"
#include "runtime/start/io.h"
#include "runtime/start/sys.h"

namespace zevo {

namespace {

// Resource numbers (the same on AArch64 and x86-64).
inline constexpr i64 kRLIMIT_CPU = 0, kRLIMIT_STACK = 3, kRLIMIT_CORE = 4, kRLIMIT_AS = 9;
inline constexpr i64 kITIMER_REAL = 0;
inline constexpr i64 kAddressSpace = 64 * kMiB;
inline constexpr i64 kPage = 4096;

// struct rlimit and struct itimerval (the same on both architectures).
struct LimitRecord {
  u64 soft, hard;
};
struct TimerRecord {
  i64 interval_sec, interval_usec, value_sec, value_usec;
};

// A present setting must be a decimal in [lo, hi]; otherwise status 2.
i64 setting(const char* name, i64 lo, i64 hi, i64 absent) {
  const char* v = env::lookup(G().envp, name);
  if (v == nullptr) return absent;
  i64 x = env::bounded_decimal(v, lo, hi);
  if (x < 0) io::exit(2);
  return x;
}

// Highest address the kernel's stack area reaches above the initial stack
// position: past the argument and environment strings, with a page for the
// program path the kernel stores at the very top.
uptr stack_top(i64 initial_sp) {
  uptr top = (uptr)initial_sp;
  char** lists[] = {(char**)(uptr)(initial_sp + 8), G().envp};
  for (char** list : lists)
    for (char** p = list; *p != nullptr; p++) {
      const char* s = *p;
      while (*s != 0) s++;
      if ((uptr)s > top) top = (uptr)s;
    }
  return ((top + kPage - 1) & ~(uptr)(kPage - 1)) + kPage;
}

void set_limit(i64 resource, u64 soft, u64 hard) {
  auto* rec = (LimitRecord*)work_area();
  *rec = {soft, hard};
  if (sys::setrlimit(resource, rec) < 0) trap::setup_failure();
}

}  // namespace

void limits_apply(i64 initial_sp) {
  const i64 stack = setting("ZEVO_STACK_BYTES=", 65536, 268435456, 1048576);
  set_limit(kRLIMIT_STACK, (u64)stack, (u64)stack);

  // Grow the stack now, page by page, while growth is still possible: the
  // address-space limit below stops it for good. The stack limit counts the
  // whole stack area, argument and environment strings included, so large
  // ones shorten the touched depth instead of faulting here.
  i64 depth = stack - 65536;
  i64 above = (i64)(stack_top(initial_sp) - (uptr)initial_sp);
  if (depth > stack - above - kPage) depth = stack - above - kPage;
  const volatile u8* sp = (const volatile u8*)(uptr)initial_sp;
  for (i64 i = 1; i * kPage <= depth; i++) (void)sp[-i * kPage];

  const i64 cpu = setting("ZEVO_CPU_SECONDS=", 1, 86400, 0);
  const i64 wall = setting("ZEVO_WALL_SECONDS=", 1, 86400, 0);

  set_limit(kRLIMIT_CORE, 0, 0);
  // SIGXCPU at the soft limit; the kernel kills one second later.
  if (cpu > 0) set_limit(kRLIMIT_CPU, (u64)cpu, (u64)cpu + 1);
  // Far below what the memory areas already take: no mapping from here on.
  set_limit(kRLIMIT_AS, kAddressSpace, kAddressSpace);

  if (wall > 0) {
    auto* timer = (TimerRecord*)work_area();
    *timer = {0, 0, wall > 1 ? wall - 1 : 1, 0};
    sys::setitimer(kITIMER_REAL, timer, nullptr);
  }
}

}  // namespace zevo
