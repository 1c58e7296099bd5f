#include "runtime/limits/landlock.h"

#include "runtime/base/text.h"
#include "runtime/contract/wires.h"

namespace zevo::landlock {

namespace {

using namespace kernel;

constexpr u64 kFsVersion1 = (LANDLOCK_ACCESS_FS_MAKE_SYM << 1) - 1;  // bits 0-12

constexpr u64 kDirectoryRoot = LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_READ_DIR |
                               LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_TRUNCATE |
                               LANDLOCK_ACCESS_FS_MAKE_REG | LANDLOCK_ACCESS_FS_REMOVE_FILE;
constexpr u64 kFileRoot = LANDLOCK_ACCESS_FS_READ_FILE;

// One rule per target: a port granted twice, or for both listening and
// dialing, has one rule with the union of the rights.
void add(Ruleset* r, i64 type, u64 access, i64 target) {
  for (i64 i = 0; i < r->rule_count; i++) {
    Rule& rule = r->rules[i];
    if (rule.type == type && rule.target == target) {
      rule.access |= access;
      return;
    }
  }
  r->rules[r->rule_count++] = Rule{type, access, target};
}

}  // namespace

Mode read_mode(const char* value) {
  if (value == nullptr || text::exact(value, "if-available")) return Mode::kIfAvailable;
  if (text::exact(value, "required")) return Mode::kRequired;
  return Mode::kMalformed;
}

Step decide(i64 version, Mode mode) {
  if (version >= 1) return Step::kApply;
  // No usable Landlock: a kernel built without it (ENOSYS), one that has it
  // but not enabled at boot (EOPNOTSUPP), or a policy around the process that
  // refuses the call (a service manager's or container runtime's seccomp
  // profile answers EPERM or ENOSYS). Only "required" makes that a failure.
  return mode == Mode::kRequired ? Step::kFail : Step::kSkip;
}

u64 handled_fs(i64 abi) {
  u64 fs = kFsVersion1;
  if (abi >= 2) fs |= LANDLOCK_ACCESS_FS_REFER;
  if (abi >= 3) fs |= LANDLOCK_ACCESS_FS_TRUNCATE;
  if (abi >= 5) fs |= LANDLOCK_ACCESS_FS_IOCTL_DEV;
  return fs;
}

u64 handled_net(i64 abi) {
  return abi >= 4 ? LANDLOCK_ACCESS_NET_BIND_TCP | LANDLOCK_ACCESS_NET_CONNECT_TCP : 0;
}

u64 scoped(i64 abi) {
  return abi >= 6 ? LANDLOCK_SCOPE_ABSTRACT_UNIX_SOCKET | LANDLOCK_SCOPE_SIGNAL : 0;
}

i64 ruleset_size(i64 abi) { return abi >= 6 ? 24 : abi >= 4 ? 16 : 8; }

u64 root_access(i64 abi, bool is_file) {
  return (is_file ? kFileRoot : kDirectoryRoot) & handled_fs(abi);
}

void build(const Policy& p, i64 abi, Ruleset* out) {
  out->attr = {handled_fs(abi), handled_net(abi), scoped(abi)};
  out->attr_size = ruleset_size(abi);
  out->rule_count = 0;
  const unsigned needs = wires::needs(p.allow);
  if ((needs & ZV_NEEDS_FILES) != 0)
    for (i64 i = 0; i < p.root_count && i < kMaxRoots; i++)
      add(out, LANDLOCK_RULE_PATH_BENEATH, root_access(abi, p.root_is_file[i]), p.root_fd[i]);
  if (abi < 4) return;
  if ((needs & ZV_NEEDS_BIND_PORTS) != 0)
    for (i64 i = 0; i < p.listen_count && i < kMaxPorts; i++)
      add(out, LANDLOCK_RULE_NET_PORT, LANDLOCK_ACCESS_NET_BIND_TCP, p.listen_port[i]);
  if ((needs & ZV_NEEDS_DIAL_PORTS) != 0)
    for (i64 i = 0; i < p.dial_count && i < kMaxPorts; i++)
      add(out, LANDLOCK_RULE_NET_PORT, LANDLOCK_ACCESS_NET_CONNECT_TCP, p.dial_port[i]);
}

}  // namespace zevo::landlock
