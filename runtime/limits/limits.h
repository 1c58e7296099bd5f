// Isolation: the trap handler's installation, resource limits and the
// system-call filter, applied once by start-up in that order, and the
// setup-failure exit for the steps that cannot apply their measure.
#pragma once
#include "runtime/base/types.h"
#include "runtime/limits/filter.h"

namespace zevo::limits {

inline constexpr i64 kAltStackBytes = 64 * kKiB;

// Reserves the alternate signal stack and installs it (setup-failure exit
// when that fails), then the action `handler` for the trapping signals, and
// for SIGTERM and SIGINT (unless ignored at start) an action that flushes
// standard output and lets the signal end the process as by default.
void install_trap_handler(u64 handler);
// SIG_IGN for SIGPIPE: a write to a closed pipe or socket fails instead of
// ending the process. Setup-failure exit when that fails.
void ignore_sigpipe();
// Stack, core, CPU-time, address-space limits and the wall-clock alarm from
// the ZEVO_STACK_BYTES, ZEVO_CPU_SECONDS and ZEVO_WALL_SECONDS settings
// (status 2 when malformed). The stack is grown below the initial stack
// position first: nothing can be mapped afterwards.
void apply_resource_limits(i64 initial_sp);
// Installs the filter built from the policy; returns once it is in force, or
// when the kernel has no seccomp and ZEVO_SECCOMP is "if-available".
void install_filter(const filter::Policy& policy);
// "zevo-runtime: resource limit setup failed", status 1.
ZEVO_NORETURN void setup_failure();

}  // namespace zevo::limits
