#include "runtime/limits/filter.h"

#include <cstring>
#include <gtest/gtest.h>
#include <initializer_list>
#include <string>
#include <vector>

using namespace zevo;
using filter::Insn;

namespace {

constexpr u32 A = filter::kAllow, T = filter::kTrap, K = filter::kKillProcess;

struct Grants {
  i64 roots = 0;
  std::vector<int> wires;
  i64 broker = 0;
  i64 spawn = 0;
};

filter::Policy policy(const Grants& g) {
  filter::Policy p{};
  p.root_count = g.roots;
  for (int w : g.wires) p.allow[w >> 6] |= 1ull << (w & 63);
  for (int w : g.wires) p.net_enabled = p.net_enabled || (w >= 43 && w <= 49);
  p.broker_read_fd = g.broker;
  p.spawn_reply_fd = g.spawn;
  return p;
}

std::vector<Insn> build(const Grants& g, const filter::Numbers& n = filter::kAarch64) {
  std::vector<Insn> out(filter::kMaxInsns + 8, Insn{0xffff, 0xff, 0xff, 0xffffffff});
  i64 count = filter::build(policy(g), n, out.data());
  EXPECT_GT(count, 0);
  EXPECT_LE(count, filter::kMaxInsns);
  for (i64 i = count; i < (i64)out.size(); i++)
    EXPECT_EQ(out[i].code, 0xffff) << "wrote past " << count;
  out.resize(count);
  return out;
}

// A classic-BPF machine for the three instruction kinds, run on a
// seccomp_data record. Anything else (an unknown code, a jump out of the
// program, running off its end) fails the test.
u32 run(const std::vector<Insn>& prog, u32 nr, u32 arch, std::initializer_list<u64> args = {}) {
  unsigned char data[64] = {};
  std::memcpy(data + 0, &nr, 4);
  std::memcpy(data + 4, &arch, 4);
  int i = 0;
  for (u64 a : args) std::memcpy(data + 16 + 8 * i++, &a, 8);
  u32 acc = 0;
  size_t pc = 0;
  for (int steps = 0; steps < 1000; steps++) {
    if (pc >= prog.size()) {
      ADD_FAILURE() << "ran off the end";
      return 0xdead;
    }
    const Insn& in = prog[pc];
    switch (in.code) {
      case filter::kLoadWord:
        if (in.k > 60 || in.k % 4 != 0) {
          ADD_FAILURE() << "load outside seccomp_data at " << pc;
          return 0xdead;
        }
        std::memcpy(&acc, data + in.k, 4);
        pc++;
        break;
      case filter::kJumpEq: pc += 1 + (acc == in.k ? in.jt : in.jf); break;
      case filter::kReturn: return in.k;
      default: ADD_FAILURE() << "unknown instruction " << in.code << " at " << pc; return 0xdead;
    }
  }
  ADD_FAILURE() << "no verdict";
  return 0xdead;
}

Insn ld(u32 k) { return {filter::kLoadWord, 0, 0, k}; }
Insn jeq(u32 k, u8 t, u8 f) { return {filter::kJumpEq, t, f, k}; }
Insn ret(u32 k) { return {filter::kReturn, 0, 0, k}; }

std::string show(const std::vector<Insn>& p) {
  std::string s;
  for (const Insn& i : p)
    s += std::to_string(i.code) + "," + std::to_string(i.jt) + "," + std::to_string(i.jf) + "," +
         std::to_string(i.k) + "\n";
  return s;
}

void append_allow(std::vector<Insn>& p, std::initializer_list<u32> nrs) {
  for (u32 n : nrs) {
    p.push_back(jeq(n, 0, 1));
    p.push_back(ret(A));
  }
}

void append_read_rule(std::vector<Insn>& p, u32 fd) {
  for (Insn i : {jeq(63, 0, 4), ld(16), jeq(fd, 0, 1), ret(A), ld(0)}) p.push_back(i);
}

}  // namespace

TEST(Filter, InstructionLayoutIsTheKernels) {
  static_assert(sizeof(Insn) == 8);
  Insn i = jeq(0x11223344, 5, 6);
  unsigned char b[8];
  std::memcpy(b, &i, 8);
  const unsigned char want[8] = {0x15, 0x00, 5, 6, 0x44, 0x33, 0x22, 0x11};
  EXPECT_EQ(0, std::memcmp(b, want, 8));
}

// With nothing granted: the prologue, twelve allow rules and the final
// return, exactly as written out here with the AArch64 numbers. ppoll is
// among them: writing to a full non-blocking standard output waits for room.
TEST(Filter, NoGrantsIsTheTwentyNineInstructionProgram) {
  std::vector<Insn> want = {ld(4), jeq(0xc00000b7, 1, 0), ret(K), ld(0)};
  append_allow(want, {64, 93, 94, 139, 135, 172, 178, 131, 215, 214, 113, 73});
  want.push_back(ret(T));
  ASSERT_EQ(want.size(), 29u);
  // The default allow set grants wire 35, but without a root there is no
  // filesystem block.
  EXPECT_EQ(show(build({0, {35, 37, 38, 39}})), show(want));
  EXPECT_EQ(show(build({})), show(want));
}

// Every block present, in order: filesystem, broker, network, sending files,
// spawn, entropy: the largest program the builder makes.
TEST(Filter, AllBlocksInOrder) {
  std::vector<Insn> want = {ld(4), jeq(0xc00000b7, 1, 0), ret(K), ld(0)};
  append_allow(want, {64, 93, 94, 139, 135, 172, 178, 131, 215, 214, 113, 73});
  append_allow(want, {63, 56, 437, 57, 62, 67, 80, 79, 48, 439, 34, 35, 38, 52, 82, 278, 78, 61});
  append_read_rule(want, 7);
  for (Insn i : {jeq(198, 0, 8), ld(16), jeq(2, 0, 5), ld(24), jeq(0x80801, 0, 3), ld(32),
                 jeq(0, 0, 1), ret(A), ld(0)})
    want.push_back(i);
  append_allow(want, {208, 209, 200, 201, 203, 242, 206, 207, 57});
  append_allow(want, {71});
  append_read_rule(want, 9);
  append_allow(want, {278});
  want.push_back(ret(T));
  ASSERT_EQ(want.size(), 106u);
  ASSERT_LE(want.size(), (size_t)filter::kMaxInsns);
  EXPECT_EQ(show(build({2, {23, 35, 44, 49}, 7, 9})), show(want));
}

// Each block appears exactly when its grant does, and blocks keep their
// relative order whatever else is present.
TEST(Filter, BlocksFollowTheirGrants) {
  struct Case {
    Grants g;
    size_t size;
  };
  const Case cases[] = {
      {{1, {35}}, 29 + 36},      // filesystem: root and wire 35
      {{1, {37}}, 29},           // a root without wire 35
      {{0, {35}, 3}, 29 + 5},    // broker read end 3
      {{0, {}, 2}, 29},          // 2 and below: no broker
      {{0, {43}}, 29 + 9 + 18},  // any of 43..49 enables the network
      {{0, {47}}, 29 + 9 + 18},
      {{0, {48}}, 29 + 9 + 18},
      {{0, {49}}, 29 + 9 + 18 + 2},  // sending files: sendfile as well
      {{0, {42, 50}}, 29},
      {{0, {}, 0, 5}, 29 + 5},  // spawn reply read end
      {{0, {23}}, 29 + 2},      // entropy
      {{1, {23, 35}, 0, 4}, 29 + 36 + 5 + 2},
  };
  for (const Case& c : cases) EXPECT_EQ(build(c.g).size(), c.size) << show(build(c.g));

  // The broker rule comes before the spawn rule; each names its own fd.
  auto p = build({0, {}, 11, 12});
  ASSERT_EQ(p.size(), 39u);
  EXPECT_EQ(p[28 + 2].k, 11u);
  EXPECT_EQ(p[33 + 2].k, 12u);
}

namespace {

struct Call {
  const char* what;
  u32 nr;
  std::vector<u64> args;
  u32 verdict;
};

void expect_verdicts(const std::vector<Insn>& p, u32 arch, const std::vector<Call>& calls) {
  for (const Call& c : calls) {
    u64 a[3] = {0, 0, 0};
    for (size_t i = 0; i < c.args.size() && i < 3; i++) a[i] = c.args[i];
    EXPECT_EQ(run(p, c.nr, arch, {a[0], a[1], a[2]}), c.verdict) << c.what;
  }
}

}  // namespace

TEST(Filter, VerdictsOnAarch64) {
  const u32 arch = 0xc00000b7;
  namespace nr = zevo::nr_aarch64;
  const u64 flags = 0x80801;

  // Nothing granted.
  auto none = build({});
  expect_verdicts(none, arch,
                  {{"write", 64, {1}, A},
                   {"exit_group", 94, {}, A},
                   {"ppoll", 73, {}, A},
                   {"read stdin", 63, {0}, T},
                   {"openat", 56, {}, T},
                   {"mmap", 222, {}, T},
                   {"socket probe", 198, {2, 1, 0}, T},
                   {"getrandom", 278, {}, T},
                   {"fchmodat", nr::fchmodat, {}, T},
                   {"number 0", 0, {}, T}});
  // Another architecture is killed whatever the number.
  for (u32 other : {0xc000003eu, 0x40000003u, 0u})
    for (u32 n : {64u, 94u, 0u}) EXPECT_EQ(run(none, n, other), K) << other << " " << n;

  // Filesystem and network and broker.
  auto all = build({1, {35, 44}, 5});
  expect_verdicts(all, arch,
                  {{"read any fd", 63, {0}, A},
                   {"openat2", 437, {}, A},
                   {"fchmod", 52, {}, A},
                   {"fchmodat", 53, {}, T},
                   {"socket as granted", 198, {2, flags, 0}, A},
                   {"socket upper halves ignored", 198, {0xffffffff00000002ull, flags, 0}, A},
                   {"socket probe", 198, {2, 1, 0}, T},
                   {"socket ipv6", 198, {10, flags, 0}, T},
                   {"socket protocol 6", 198, {2, flags, 6}, T},
                   {"socket without cloexec", 198, {2, 0x801, 0}, T},
                   {"accept4", 242, {}, A},
                   {"ppoll", 73, {}, A},
                   {"close", 57, {}, A},
                   {"mmap", 222, {}, T},
                   {"execve", 221, {}, T},
                   {"clone", 220, {}, T},
                   {"rt_sigaction", 134, {}, T},
                   {"setrlimit", 164, {}, T},
                   {"getrandom (filesystem block)", 278, {}, A},
                   {"readlinkat (opens by components)", 78, {}, A},
                   {"getdents64 (leftover temporaries)", 61, {}, A}});

  // Read rules admit only their descriptor, and a miss falls through to the
  // later rules with the number reloaded.
  auto chans = build({0, {23, 44}, 6, 8});
  expect_verdicts(chans, arch,
                  {{"read broker", 63, {6}, A},
                   {"read spawn", 63, {8}, A},
                   {"read stdin", 63, {0}, T},
                   {"read other", 63, {7}, T},
                   {"read broker upper half", 63, {0x100000006ull}, A},
                   {"socket after read miss", 198, {2, flags, 0}, A},
                   {"close via network", 57, {}, A},
                   {"getrandom via 23", 278, {}, A},
                   {"openat", 56, {}, T}});

  // Entropy alone: getrandom yes, files no.
  expect_verdicts(build({0, {23}}), arch,
                  {{"getrandom", 278, {}, A}, {"openat", 56, {}, T}, {"read", 63, {3}, T}});
}

TEST(Filter, VerdictsOnX86_64) {
  const u32 arch = 0xc000003e;
  namespace nr = zevo::nr_x86_64;
  auto none = build({}, filter::kX86_64);
  EXPECT_EQ(none.size(), 29u);
  expect_verdicts(none, arch,
                  {{"write", nr::write, {}, A},
                   {"ppoll", nr::ppoll, {}, A},
                   {"exit_group", nr::exit_group, {}, A},
                   {"rt_sigreturn", nr::rt_sigreturn, {}, A},
                   {"clock_gettime", nr::clock_gettime, {}, A},
                   {"read", nr::read, {0}, T},
                   {"mmap", nr::mmap, {}, T},
                   {"aarch64 write number", 64, {}, T}});
  EXPECT_EQ(run(none, nr::write, 0xc00000b7), K);
  EXPECT_EQ(run(none, 4 /* i386 write */, 0x40000003), K);

  auto all = build({1, {23, 35, 43}, 9, 10}, filter::kX86_64);
  expect_verdicts(all, arch,
                  {{"read broker", nr::read, {9}, A},
                   {"openat2", nr::openat2, {}, A},
                   {"newfstatat", nr::newfstatat, {}, A},
                   {"fchmod", nr::fchmod, {}, A},
                   {"socket", nr::socket, {2, 0x80801, 0}, A},
                   {"socket probe", nr::socket, {2, 1, 0}, T},
                   {"accept4", nr::accept4, {}, A},
                   {"recvfrom", nr::recvfrom, {}, A},
                   {"getrandom", nr::getrandom, {}, A},
                   {"fchmodat", nr::fchmodat, {}, T},
                   {"kill", nr::kill, {}, T}});
}
