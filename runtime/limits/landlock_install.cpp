// Kernel-enforced grants: the Landlock ruleset built from the grants, applied
// during isolation right before the system-call filter. From here on the
// kernel itself refuses files outside the roots and (ABI 4 and later) TCP
// ports outside the grants, whatever code makes the call.
#include "runtime/base/explain.h"
#include "runtime/base/io.h"
#include "runtime/base/kernel.h"
#include "runtime/base/process.h"
#include "runtime/base/scratch.h"
#include "runtime/base/sys.h"
#include "runtime/limits/landlock.h"
#include "runtime/limits/limits.h"

namespace zevo::limits {

namespace {

// Work area: the ruleset, then the record of the rule being added.
struct Records {
  landlock::Ruleset ruleset;
  kernel::LandlockPathBeneathAttr path;
  kernel::LandlockNetPortAttr port;
};
static_assert(sizeof(Records) <= scratch::kAreaBytes);

}  // namespace

void apply_landlock(const landlock::Policy& policy) {
  using namespace kernel;
  const landlock::Mode mode = landlock::read_mode(process::setting("ZEVO_LANDLOCK="));
  if (mode == landlock::Mode::kMalformed)
    explain::exit(2, "ZEVO_LANDLOCK=", process::setting("ZEVO_LANDLOCK="),
                  " is not \"if-available\" or \"required\"");
  const i64 abi = sys::landlock_create_ruleset(nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
  switch (landlock::decide(abi, mode)) {
    case landlock::Step::kSkip: return;
    case landlock::Step::kFail:
      setup_failure(abi == -kernel::EPERM
                        ? "ZEVO_LANDLOCK=required, but a policy around the process refuses "
                          "Landlock (a service manager's or container runtime's seccomp profile)"
                        : "ZEVO_LANDLOCK=required, but this kernel has no Landlock",
                    -abi);
    case landlock::Step::kApply: break;
  }

  auto* r = (Records*)work_area();
  landlock::build(policy, abi, &r->ruleset);
  const i64 fd = sys::landlock_create_ruleset(&r->ruleset.attr, r->ruleset.attr_size, 0);
  if (fd < 0) setup_failure("the kernel refused the Landlock ruleset", -fd);
  for (i64 i = 0; i < r->ruleset.rule_count; i++) {
    const landlock::Rule& rule = r->ruleset.rules[i];
    const void* record = &r->port;
    if (rule.type == LANDLOCK_RULE_PATH_BENEATH) {
      r->path = {rule.access, (i32)rule.target};
      record = &r->path;
    } else {
      r->port = {rule.access, (u64)rule.target};
    }
    if (i64 e = sys::landlock_add_rule(fd, rule.type, record, 0); e < 0)
      setup_failure("the kernel refused a Landlock rule", -e);
  }
  // Restricting itself needs no new privileges (or CAP_SYS_ADMIN).
  if (i64 e = sys::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0); e < 0)
    setup_failure("cannot set no-new-privileges", -e);
  if (i64 e = sys::landlock_restrict_self(fd, 0); e < 0)
    setup_failure("the kernel refused to apply the Landlock ruleset", -e);
  sys::close(fd);
}

}  // namespace zevo::limits
