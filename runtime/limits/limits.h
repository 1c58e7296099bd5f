// Isolation: the trap handler's installation, resource limits, the Landlock
// ruleset and the system-call filter, applied once by start-up in that order,
// and the setup-failure exit for the steps that cannot apply their measure.
#pragma once
#include "runtime/base/types.h"
#include "runtime/limits/filter.h"
#include "runtime/limits/landlock.h"

namespace zevo::limits {

inline constexpr i64 kAltStackBytes = 64 * kKiB;
inline constexpr i64 kStackGuardBytes = 1 * kMiB;
// The run's stack: ZEVO_STACK_BYTES from kMinStackBytes to kMaxStackBytes.
inline constexpr i64 kMinStackBytes = 64 * kKiB;
inline constexpr i64 kMaxStackBytes = 256 * kMiB;
inline constexpr i64 kDefaultStackBytes = 1 * kMiB;

// Reserves the alternate signal stack and installs it (setup-failure exit
// when that fails), then the action `handler` for the trapping signals; for
// SIGTERM and SIGINT an action that removes a replace's temporary file,
// writes out standard output within a bounded time and lets the signal end
// the process as by default; for SIGHUP the action `hangup` (the reload);
// and unblocks them all whatever mask the process inherited. A stop or
// reload signal ignored at start stays ignored.
void install_trap_handler(u64 handler, u64 hangup);
// SIG_IGN for SIGPIPE: a write to a closed pipe or socket fails instead of
// ending the process. Setup-failure exit when that fails.
void ignore_sigpipe();
// ZEVO_STACK_BYTES, 1 MiB when absent (status 2 when malformed).
i64 stack_bytes();
// ZEVO_CPU_SECONDS and ZEVO_WALL_SECONDS, 0 (no limit) when absent (status 2
// when malformed).
i64 cpu_seconds();
i64 wall_seconds();
// The run's stack: an area of `bytes` (rounded up to whole pages) with a
// PROT_NONE guard area of kStackGuardBytes below it, so that running off its
// end is a SIGSEGV the trap handler reports on its alternate stack. Reserved
// before the limits (status 125 when the kernel refuses); returns its top.
u8* reserve_stack(i64 bytes);
// Stack (`stack` bytes), core, CPU-time, address-space limits and the
// wall-clock alarm from ZEVO_CPU_SECONDS and ZEVO_WALL_SECONDS (status 2 when
// malformed). Nothing can be mapped afterwards.
void apply_resource_limits(i64 stack);
// Restricts the process with the Landlock ruleset built from the policy,
// after setting no-new-privileges. ZEVO_LANDLOCK chooses what a kernel
// without Landlock means: "if-available" (or absent) goes on without it,
// "required" is a setup failure; any other value exits with status 2. A
// kernel with Landlock that refuses the ruleset is a setup failure either way.
void apply_landlock(const landlock::Policy& policy);
// Installs the filter built from the policy; returns once it is in force, or
// when the kernel has no seccomp and ZEVO_SECCOMP is "if-available".
void install_filter(const filter::Policy& policy);
// A check (--check) applies nothing: it reads every isolation setting and
// asks the kernel what isolation would need (Landlock when required,
// seccomp unless "if-available"), naming each problem.
void check_isolation();
// ZEVO_LANDLOCK (status 2 when malformed), the kernel's answer to the
// version query (the ABI version or -errno), and what a required Landlock
// that is unavailable is told as.
landlock::Mode landlock_mode();
i64 landlock_version();
const char* landlock_unavailable(i64 version);
// Whether seccomp may be missing (ZEVO_SECCOMP=if-available), and what a
// kernel without it is told as when it may not.
bool seccomp_optional();
extern const char kNoSeccomp[];
// "zevo-runtime: resource limit setup failed", status 1.
ZEVO_NORETURN void setup_failure();
// The same, with the cause explained (ZEVO_EXPLAIN): what could not be done
// and the error the kernel gave.
ZEVO_NORETURN void setup_failure(const char* what, i64 err);

}  // namespace zevo::limits
