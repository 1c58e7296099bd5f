// The run's stack and the resource limits, applied once during start-up
// after every memory area has been reserved: stack, core files, CPU time,
// address space and the wall-clock alarm. Exceeding a time limit raises a
// signal that the trap handler reports.
//
// The run's stack is a memory area like the others rather than the kernel's
// growing stack: where the kernel places the process's other reservations
// depends on the parent's stack limit and on address-space randomisation,
// and a growing stack can run into them. A reserved area has its full size
// from the start, whatever lies around it.
#include "runtime/base/env.h"
#include "runtime/base/explain.h"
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
// `name` ends in "="; `range` says what it must be, for the explanation.
i64 setting(const char* name, i64 lo, i64 hi, i64 absent, const char* range) {
  const char* v = process::setting(name);
  if (v == nullptr) return absent;
  i64 x = env::bounded_decimal(v, lo, hi);
  if (x >= 0) return x;
  explain::problem(2, name, v, range);
  return absent;  // a check goes on as if the setting were absent
}

void set_limit(i64 resource, u64 soft, u64 hard, const char* what) {
  auto* rec = (kernel::RLimit*)work_area();
  *rec = {soft, hard};
  if (i64 r = sys::setrlimit(resource, rec); r < 0) setup_failure(what, -r);
}

}  // namespace

constexpr char kSeconds[] = " is not a decimal number from 1 to 86400";
i64 cpu_seconds() { return setting("ZEVO_CPU_SECONDS=", 1, 86400, 0, kSeconds); }
i64 wall_seconds() { return setting("ZEVO_WALL_SECONDS=", 1, 86400, 0, kSeconds); }

i64 stack_bytes() {
  return setting("ZEVO_STACK_BYTES=", kMinStackBytes, kMaxStackBytes, kDefaultStackBytes,
                 " is not a decimal number from 65536 to 268435456");
}

u8* reserve_stack(i64 bytes) {
  using namespace kernel;
  const i64 usable = (bytes + kPage - 1) & ~(kPage - 1);
  u8* base = io::reserve(kStackGuardBytes + usable);
  if (i64 r = sys::mprotect(base, kStackGuardBytes, PROT_NONE); r < 0)
    setup_failure("cannot make the stack's guard area", -r);
  return base + kStackGuardBytes + usable;
}

void apply_resource_limits(i64 stack) {
  using namespace kernel;
  set_limit(RLIMIT_STACK, (u64)stack, (u64)stack, "cannot set the stack limit (RLIMIT_STACK)");

  const i64 cpu = cpu_seconds();
  const i64 wall = wall_seconds();

  set_limit(RLIMIT_CORE, 0, 0, "cannot set the core file limit (RLIMIT_CORE)");
  // SIGXCPU at the soft limit; the kernel kills one second later.
  if (cpu > 0)
    set_limit(RLIMIT_CPU, (u64)cpu, (u64)cpu + 1, "cannot set the CPU time limit (RLIMIT_CPU)");
  // Far below what the memory areas already take: no mapping from here on.
  set_limit(RLIMIT_AS, kAddressSpace, kAddressSpace,
            "cannot set the address-space limit (RLIMIT_AS)");

  if (wall > 0) {
    auto* timer = (ITimerVal*)work_area();
    *timer = {0, 0, wall > 1 ? wall - 1 : 1, 0};
    sys::setitimer(ITIMER_REAL, timer, nullptr);
  }
}

}  // namespace zevo::limits
