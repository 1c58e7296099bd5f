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

landlock::Mode landlock_mode() {
  const char* v = process::setting("ZEVO_LANDLOCK=");
  const landlock::Mode mode = landlock::read_mode(v);
  if (mode != landlock::Mode::kMalformed) return mode;
  explain::problem(2, "ZEVO_LANDLOCK=", v, " is not \"if-available\" or \"required\"");
  return landlock::Mode::kIfAvailable;  // a check goes on as if absent
}

i64 landlock_version() {
  return sys::landlock_create_ruleset(nullptr, 0, kernel::LANDLOCK_CREATE_RULESET_VERSION);
}

const char* landlock_unavailable(i64 version) {
  return version == -kernel::EPERM
             ? "ZEVO_LANDLOCK=required, but a policy around the process refuses Landlock (a "
               "service manager's or container runtime's seccomp profile)"
             : "ZEVO_LANDLOCK=required, but this kernel has no Landlock";
}

void apply_landlock(const landlock::Policy& policy) {
  using namespace kernel;
  const landlock::Mode mode = landlock_mode();
  const i64 abi = landlock_version();
  switch (landlock::decide(abi, mode)) {
    case landlock::Step::kSkip: return;
    case landlock::Step::kFail: setup_failure(landlock_unavailable(abi), -abi);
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
