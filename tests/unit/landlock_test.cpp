// The Landlock ruleset as data: rights per ABI version, rights of a root, the
// rules the grants produce, the setting and the start-up decision.
#include "runtime/limits/landlock.h"

#include <gtest/gtest.h>
#include <initializer_list>
#include <string>
#include <vector>

using namespace zevo;
using namespace zevo::kernel;

namespace {

// Short names for the Landlock access bits, used to build the expected rule masks.
constexpr u64 kRead = LANDLOCK_ACCESS_FS_READ_FILE, kDir = LANDLOCK_ACCESS_FS_READ_DIR,
              kWrite = LANDLOCK_ACCESS_FS_WRITE_FILE, kTrunc = LANDLOCK_ACCESS_FS_TRUNCATE,
              kMake = LANDLOCK_ACCESS_FS_MAKE_REG, kRemove = LANDLOCK_ACCESS_FS_REMOVE_FILE;
constexpr u64 kBind = LANDLOCK_ACCESS_NET_BIND_TCP, kConnect = LANDLOCK_ACCESS_NET_CONNECT_TCP;

// The input side of a test: the allowed wire numbers, the roots, and the ports to listen on and to
// dial.
struct Grants {
  std::vector<int> wires;
  std::vector<bool> roots;  // one entry per root: true for a file root
  std::vector<u16> listen, dial;
};

// Builds a landlock::Policy from Grants. Each wire sets bit w&63 of word w>>6, so wire 35 is bit
// 35 of allow[0]. Root i gets fd 10+i, so expected rules can name their targets.
landlock::Policy policy(const Grants& g) {
  landlock::Policy p{};
  for (int w : g.wires) p.allow[w >> 6] |= 1ull << (w & 63);
  p.root_count = (i64)g.roots.size();
  for (size_t i = 0; i < g.roots.size(); i++) {
    p.root_fd[i] = 10 + (i64)i;
    p.root_is_file[i] = g.roots[i];
  }
  p.listen_count = (i64)g.listen.size();
  for (size_t i = 0; i < g.listen.size(); i++) p.listen_port[i] = g.listen[i];
  p.dial_count = (i64)g.dial.size();
  for (size_t i = 0; i < g.dial.size(); i++) p.dial_port[i] = g.dial[i];
  return p;
}

// "path FD ACCESS" or "port N ACCESS", one per rule, in order.
std::vector<std::string> rules(const Grants& g, i64 abi) {
  // build fills a Ruleset for one ABI version. The checks below tie its attribute fields to the
  // per-version helpers, so every case also verifies the ruleset header.
  landlock::Ruleset r{};
  landlock::build(policy(g), abi, &r);
  EXPECT_EQ(r.attr.handled_access_fs, landlock::handled_fs(abi));
  EXPECT_EQ(r.attr.handled_access_net, landlock::handled_net(abi));
  EXPECT_EQ(r.attr.scoped, landlock::scoped(abi));
  EXPECT_EQ(r.attr_size, landlock::ruleset_size(abi));
  std::vector<std::string> out;
  for (i64 i = 0; i < r.rule_count; i++) {
    const landlock::Rule& x = r.rules[i];
    // Every rule allows only rights the ruleset handles, and some.
    u64 handled =
        x.type == LANDLOCK_RULE_PATH_BENEATH ? r.attr.handled_access_fs : r.attr.handled_access_net;
    EXPECT_NE(x.access, 0u);
    EXPECT_EQ(x.access & ~handled, 0u);
    // Rules are listed in the order build emits them, so each expected list fixes that order too:
    // paths first, then listen ports, then dial ports.
    out.push_back((x.type == LANDLOCK_RULE_PATH_BENEATH ? "path " : "port ") +
                  std::to_string(x.target) + " " + std::to_string(x.access));
  }
  return out;
}

std::string path(i64 fd, u64 access) {
  return "path " + std::to_string(fd) + " " + std::to_string(access);
}
std::string port(i64 n, u64 access) {
  return "port " + std::to_string(n) + " " + std::to_string(access);
}

}  // namespace

TEST(Landlock, RightsPerVersion) {
  struct Row {
    i64 abi;
    u64 fs, net, scoped;
    i64 size;
  };
  // The attribute size grows from 8 to 16 where network rights appear, at version 4, and to 24
  // where scoping appears, at version 6.
  const Row rows[] = {
      {1, 0x1fff, 0, 0, 8},  {2, 0x3fff, 0, 0, 8},  {3, 0x7fff, 0, 0, 8},
      {4, 0x7fff, 3, 0, 16}, {5, 0xffff, 3, 0, 16}, {6, 0xffff, 3, 3, 24},
      {7, 0xffff, 3, 3, 24}, {9, 0xffff, 3, 3, 24},  // later versions: what is known
  };
  for (const Row& r : rows) {
    EXPECT_EQ(landlock::handled_fs(r.abi), r.fs) << r.abi;
    EXPECT_EQ(landlock::handled_net(r.abi), r.net) << r.abi;
    EXPECT_EQ(landlock::scoped(r.abi), r.scoped) << r.abi;
    EXPECT_EQ(landlock::ruleset_size(r.abi), r.size) << r.abi;
  }
  // Every filesystem right of the version is handled: execution, devices,
  // directories, links and renames across directories included.
  EXPECT_EQ(landlock::handled_fs(2) & (LANDLOCK_ACCESS_FS_EXECUTE | LANDLOCK_ACCESS_FS_MAKE_DIR |
                                       LANDLOCK_ACCESS_FS_REMOVE_DIR | LANDLOCK_ACCESS_FS_MAKE_SYM |
                                       LANDLOCK_ACCESS_FS_REFER),
            LANDLOCK_ACCESS_FS_EXECUTE | LANDLOCK_ACCESS_FS_MAKE_DIR |
                LANDLOCK_ACCESS_FS_REMOVE_DIR | LANDLOCK_ACCESS_FS_MAKE_SYM |
                LANDLOCK_ACCESS_FS_REFER);
}

// A directory root gets read, list, write, create and remove, and from version 3 also truncate. A
// file root gets only read at every version listed.
TEST(Landlock, RootRights) {
  const u64 dir = kRead | kDir | kWrite | kMake | kRemove;
  EXPECT_EQ(landlock::root_access(1, false), dir);
  EXPECT_EQ(landlock::root_access(2, false), dir);
  EXPECT_EQ(landlock::root_access(3, false), dir | kTrunc);
  EXPECT_EQ(landlock::root_access(7, false), dir | kTrunc);
  for (i64 abi : {1, 2, 3, 6, 7}) EXPECT_EQ(landlock::root_access(abi, true), kRead) << abi;
  // Never the rights a root's operations do not use.
  for (u64 never :
       {LANDLOCK_ACCESS_FS_EXECUTE, LANDLOCK_ACCESS_FS_MAKE_DIR, LANDLOCK_ACCESS_FS_REMOVE_DIR,
        LANDLOCK_ACCESS_FS_MAKE_SYM, LANDLOCK_ACCESS_FS_REFER, LANDLOCK_ACCESS_FS_IOCTL_DEV,
        LANDLOCK_ACCESS_FS_MAKE_FIFO, LANDLOCK_ACCESS_FS_MAKE_SOCK})
    EXPECT_EQ(landlock::root_access(7, false) & never, 0u) << never;
}

// Wire 35 gates the root rules, 43 the listen ports and 45 the dial ports. A repeated listen port
// collapses into one rule. A port that is both listened on and dialed becomes one rule holding
// both rights. Versions below 4 yield no port rules.
TEST(Landlock, RulesFromTheGrants) {
  const u64 dir7 = landlock::root_access(7, false), dir2 = landlock::root_access(2, false);
  struct Case {
    const char* what;
    Grants g;
    i64 abi;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"nothing granted", {{37, 38}, {}, {}, {}}, 7, {}},
      {"roots", {{35}, {false, false}, {}, {}}, 7, {path(10, dir7), path(11, dir7)}},
      {"a file root", {{35}, {false, true}, {}, {}}, 7, {path(10, dir7), path(11, kRead)}},
      {"roots without wire 35", {{37, 43}, {false}, {}, {}}, 7, {}},
      {"version 2", {{35}, {false}, {}, {}}, 2, {path(10, dir2)}},
      {"listen and dial",
       {{43, 45}, {}, {18714}, {80, 443}},
       7,
       {port(18714, kBind), port(80, kConnect), port(443, kConnect)}},
      {"a port granted twice and for both",
       {{43, 45}, {}, {8080, 8080}, {8080, 9}},
       4,
       {port(8080, kBind | kConnect), port(9, kConnect)}},
      {"listen only with wire 43", {{44, 45, 46, 47}, {}, {18714}, {80}}, 7, {port(80, kConnect)}},
      {"dial only with wire 45", {{43, 44}, {}, {18714}, {80}}, 7, {port(18714, kBind)}},
      {"no port rules before version 4",
       {{35, 43, 45}, {false}, {18714}, {80}},
       3,
       {path(10, dir2 | kTrunc)}},
      {"everything",
       {{35, 43, 45}, {false, true}, {1}, {2}},
       6,
       {path(10, dir7), path(11, kRead), port(1, kBind), port(2, kConnect)}},
  };
  for (const Case& c : cases) EXPECT_EQ(rules(c.g, c.abi), c.want) << c.what;
}

TEST(Landlock, FullTables) {
  // Sixteen roots and sixteen ports of each kind, all distinct, are the fullest grants; the rule
  // count must come out equal to kMaxRules.
  Grants g{{35, 43, 45}, std::vector<bool>(16, false), {}, {}};
  for (int i = 0; i < 16; i++) {
    g.listen.push_back((u16)(1000 + i));
    g.dial.push_back((u16)(2000 + i));
  }
  EXPECT_EQ(rules(g, 7).size(), (size_t)landlock::kMaxRules);
}

TEST(Landlock, Setting) {
  using landlock::Mode;
  // An unset value means if-available. Only the two exact spellings are accepted, with no trimming
  // or case folding; anything else is kMalformed.
  EXPECT_EQ(landlock::read_mode(nullptr), Mode::kIfAvailable);
  EXPECT_EQ(landlock::read_mode("if-available"), Mode::kIfAvailable);
  EXPECT_EQ(landlock::read_mode("required"), Mode::kRequired);
  for (const char* bad : {"", "Required", "required ", " required", "if_available", "yes", "1",
                          "off", "if-available\n"})
    EXPECT_EQ(landlock::read_mode(bad), Mode::kMalformed) << '"' << bad << '"';
}

// Any positive version applies the ruleset. Zero and each listed error skip it under if-available
// but fail start-up under required.
TEST(Landlock, StartUpDecision) {
  using landlock::Mode;
  using landlock::Step;
  struct Row {
    i64 version;
    Step if_available, required;
  };
  const Row rows[] = {
      {1, Step::kApply, Step::kApply},         {7, Step::kApply, Step::kApply},
      {-ENOSYS, Step::kSkip, Step::kFail},      // a kernel without Landlock
      {-EOPNOTSUPP, Step::kSkip, Step::kFail},  // built in, not enabled at boot
      {-EPERM, Step::kSkip, Step::kFail},       // a seccomp policy refuses the call
      {-EINVAL, Step::kSkip, Step::kFail},     {0, Step::kSkip, Step::kFail},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(landlock::decide(r.version, Mode::kIfAvailable), r.if_available) << r.version;
    EXPECT_EQ(landlock::decide(r.version, Mode::kRequired), r.required) << r.version;
  }
}
