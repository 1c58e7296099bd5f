// A check (--check): every isolation setting read, and the kernel asked for
// what isolation would need, each problem named; nothing applied.
#include "runtime/base/explain.h"
#include "runtime/base/kernel.h"
#include "runtime/base/sys.h"
#include "runtime/limits/limits.h"

namespace zevo::limits {

void check_isolation() {
  stack_bytes();
  cpu_seconds();
  wall_seconds();
  const i64 version = landlock_version();
  if (landlock::decide(version, landlock_mode()) == landlock::Step::kFail)
    explain::problem(1, landlock_unavailable(version), nullptr, nullptr, -version);
  // PR_GET_SECCOMP answers EINVAL on a kernel without seccomp.
  if (!seccomp_optional() && sys::prctl(kernel::PR_GET_SECCOMP, 0, 0, 0, 0) == -kernel::EINVAL)
    explain::problem(1, kNoSeccomp);
}

}  // namespace zevo::limits
