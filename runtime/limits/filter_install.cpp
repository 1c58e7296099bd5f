// Installs the system-call filter: the last isolation step of start-up. From
// here on the process can make only the system calls its grants need; any
// other one raises SIGSYS, which the trap handler reports.
#include "runtime/arch/arch.h"
#include "runtime/base/kernel.h"
#include "runtime/base/listeners.h"
#include "runtime/base/process.h"
#include "runtime/base/scratch.h"
#include "runtime/base/sys.h"
#include "runtime/base/text.h"
#include "runtime/limits/limits.h"

namespace zevo::limits {

namespace {

// struct sock_fprog: the count in a 64-bit slot, then the first instruction.
struct ProgramHeader {
  u64 count;
  const filter::Insn* insns;
};

// This build's system-call numbers.
inline constexpr filter::Numbers kNumbers = ZEVO_FILTER_NUMBERS(::zevo::arch::nr);

}  // namespace

const char kNoSeccomp[] =
    "this kernel has no seccomp, and the filter is required (ZEVO_SECCOMP=if-available runs "
    "without it)";

bool seccomp_optional() {
  const char* v = process::setting("ZEVO_SECCOMP=");
  return v != nullptr && text::exact(v, "if-available");
}

void install_filter(const filter::Policy& policy) {
  // Work area: the header, then the program (at most 800 bytes).
  auto* header = (ProgramHeader*)work_area();
  auto* insns = (filter::Insn*)(work_area() + 16);
  header->count = (u64)filter::build(policy, kNumbers, insns);
  header->insns = insns;

  if (i64 e = sys::prctl(kernel::PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0); e < 0)
    setup_failure("cannot set no-new-privileges", -e);
  i64 r = sys::seccomp(kernel::SECCOMP_SET_MODE_FILTER, 0, header);
  if (r >= 0) {
    listeners::state.may_accept = policy.net_enabled;
    return;
  }
  if (r == -kernel::ENOSYS) {
    if (seccomp_optional()) return;
    setup_failure(kNoSeccomp, 0);
  }
  setup_failure("the kernel refused the system-call filter", -r);
}

}  // namespace zevo::limits
