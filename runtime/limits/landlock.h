// Kernel-enforced grants (Landlock) as data: the access rights each ABI
// version handles, the rights a granted root receives, the ruleset the grants
// produce, and what start-up does with the kernel's answer. Pure: no system
// calls; runtime/limits/landlock_install.cpp hands the result to the kernel.
//
// The ruleset handles every filesystem right the kernel knows, so nothing
// outside the roots can be read, written, created or removed; from version 4
// it handles TCP bind and connect, admitting only the granted ports; from
// version 6 it scopes abstract unix sockets and signals to the process.
#pragma once
#include "runtime/base/kernel.h"
#include "runtime/base/types.h"

namespace zevo::landlock {

inline constexpr i64 kMaxRoots = 16;
inline constexpr i64 kMaxPorts = 16;
inline constexpr i64 kMaxRules = kMaxRoots + 2 * kMaxPorts;

// The grants the ruleset follows, passed down by start-up.
struct Policy {
  u64 allow[4];                  // the allow set of wire numbers
  i64 root_count;                // filesystem roots configured
  i64 root_fd[kMaxRoots];        // O_PATH descriptor of each root
  bool root_is_file[kMaxRoots];  // a root that names one file
  i64 listen_count;
  u16 listen_port[kMaxPorts];  // ports of the listen grants
  i64 dial_count;
  u16 dial_port[kMaxPorts];  // ports of the dial grants
};

// ZEVO_LANDLOCK: absent or "if-available", "required"; anything else is
// malformed (status 2).
enum class Mode { kIfAvailable, kRequired, kMalformed };
Mode read_mode(const char* value);

// What start-up does with the answer of the version query (the ABI version,
// or -errno): apply the ruleset, go on without it (no usable Landlock,
// whatever the error, and the mode allows that), or fail (required).
enum class Step { kApply, kSkip, kFail };
Step decide(i64 version, Mode mode);

// Rights the ruleset handles on ABI version abi (1 and later).
u64 handled_fs(i64 abi);
u64 handled_net(i64 abi);
u64 scoped(i64 abi);
// Bytes of the ruleset record that version knows: 8, 16 (version 4) or 24
// (version 6).
i64 ruleset_size(i64 abi);
// Rights beneath a root: a directory root can have its files read, written,
// truncated, created and removed and be listed; a file root can be read.
u64 root_access(i64 abi, bool is_file);

struct Rule {
  i64 type;    // kernel::LANDLOCK_RULE_PATH_BENEATH or LANDLOCK_RULE_NET_PORT
  u64 access;  // rights the rule allows
  i64 target;  // the root's descriptor, or the port
};

struct Ruleset {
  kernel::LandlockRulesetAttr attr;
  i64 attr_size;
  i64 rule_count;
  Rule rules[kMaxRules];
};

// The ruleset for the grants on ABI version abi: a rule per root when an
// allowed wire needs files; from version 4 one rule per port, allowing bind
// for the listen ports and connect for the dial ports when an allowed wire
// needs them (ZV_NEEDS_BIND_PORTS, ZV_NEEDS_DIAL_PORTS).
void build(const Policy& p, i64 abi, Ruleset* out);

}  // namespace zevo::landlock
