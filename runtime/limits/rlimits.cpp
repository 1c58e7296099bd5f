// Resource limits, applied once during start-up after every memory area has
// been reserved: stack, core files, CPU time, address space and the
// wall-clock alarm. Exceeding a time limit raises a signal that the trap
// handler reports.
#include "runtime/base/env.h"
#include "runtime/base/io.h"
#include "runtime/base/kernel.h"
#include "runtime/base/process.h"
#include "runtime/base/scratch.h"
#include "runtime/base/sys.h"
#include "runtime/limits/limits.h"

namespace zevo::limits {

namespace {

inline constexpr i64 kAddressSpace = 64 * kMiB;
inline constexpr i64 kPage = 4096;

// A present setting must be a decimal in [lo, hi]; otherwise status 2.
i64 setting(const char* name, i64 lo, i64 hi, i64 absent) {
  const char* v = process::setting(name);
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
  char** lists[] = {(char**)(uptr)(initial_sp + 8), process::state.envp};
  for (char** list : lists)
    for (char** p = list; *p != nullptr; p++) {
      const char* s = *p;
      while (*s != 0) s++;
      if ((uptr)s > top) top = (uptr)s;
    }
  return ((top + kPage - 1) & ~(uptr)(kPage - 1)) + kPage;
}

void set_limit(i64 resource, u64 soft, u64 hard) {
  auto* rec = (kernel::RLimit*)work_area();
  *rec = {soft, hard};
  if (sys::setrlimit(resource, rec) < 0) setup_failure();
}

}  // namespace

void apply_resource_limits(i64 initial_sp) {
  using namespace kernel;
  const i64 stack = setting("ZEVO_STACK_BYTES=", 65536, 268435456, 1048576);
  set_limit(RLIMIT_STACK, (u64)stack, (u64)stack);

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

  set_limit(RLIMIT_CORE, 0, 0);
  // SIGXCPU at the soft limit; the kernel kills one second later.
  if (cpu > 0) set_limit(RLIMIT_CPU, (u64)cpu, (u64)cpu + 1);
  // Far below what the memory areas already take: no mapping from here on.
  set_limit(RLIMIT_AS, kAddressSpace, kAddressSpace);

  if (wall > 0) {
    auto* timer = (ITimerVal*)work_area();
    *timer = {0, 0, wall > 1 ? wall - 1 : 1, 0};
    sys::setitimer(ITIMER_REAL, timer, nullptr);
  }
}

}  // namespace zevo::limits
