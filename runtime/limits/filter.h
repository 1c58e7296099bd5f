// The system-call filter as data: a classic BPF program for seccomp, built
// from the grants that configuration produced. Pure: the builder writes
// instructions into a caller's array and makes no system call, so the same
// code runs in the freestanding programs and in the hosted tests, for either
// architecture's numbers.
#pragma once
#include "runtime/arch/aarch64/sysnr.h"
#include "runtime/arch/x86_64/sysnr.h"
#include "runtime/base/types.h"

namespace zevo::filter {

// One instruction as the kernel reads it (struct sock_filter).
struct Insn {
  u16 code;
  u8 jt;  // instructions skipped when the comparison holds
  u8 jf;  // instructions skipped when it does not
  u32 k;
};
static_assert(sizeof(Insn) == 8);

// The three instruction kinds the program uses.
inline constexpr u16 kLoadWord = 0x20;  // BPF_LD | BPF_W | BPF_ABS
inline constexpr u16 kJumpEq = 0x15;    // BPF_JMP | BPF_JEQ | BPF_K
inline constexpr u16 kReturn = 0x06;    // BPF_RET | BPF_K

// Verdicts.
inline constexpr u32 kAllow = 0x7fff0000u;        // SECCOMP_RET_ALLOW
inline constexpr u32 kTrap = 0x00030000u;         // SECCOMP_RET_TRAP: SIGSYS
inline constexpr u32 kKillProcess = 0x80000000u;  // SECCOMP_RET_KILL_PROCESS

// Offsets in the kernel's seccomp_data: number, architecture, and the low
// halves (little-endian) of arguments 0, 1 and 2.
inline constexpr u32 kOffNr = 0, kOffArch = 4, kOffArg0 = 16, kOffArg1 = 24, kOffArg2 = 32;

// socket() is admitted only as (AF_INET, SOCK_STREAM | SOCK_NONBLOCK |
// SOCK_CLOEXEC, 0); the values are the same on both architectures.
inline constexpr u32 kAfInet = 2;
inline constexpr u32 kStreamNonblockCloexec = 0x80801;

// Room for the largest program the builder can produce (every block present).
inline constexpr i64 kMaxInsns = 128;

// The system calls the filter names, with one architecture's numbers.
struct Numbers {
  u32 audit_arch;
  // Always admitted.
  u32 write, exit, exit_group, rt_sigreturn, rt_sigprocmask, getpid, gettid, tgkill, munmap, brk,
      clock_gettime, ppoll;
  // Filesystem. The descriptor form fchmod (52 on AArch64) rather than the
  // path form: no operation changes modes, and a path form would reach files
  // outside the roots.
  // readlinkat resolves links by their text where openat2 is refused;
  // getdents64 lists a directory for a replace's leftover temporary files.
  u32 read, openat, openat2, close, lseek, pread64, fstat, newfstatat, faccessat, faccessat2,
      mkdirat, unlinkat, renameat, fchmod, fsync, getrandom, readlinkat, getdents64;
  // Network.
  u32 socket, setsockopt, getsockopt, bind, listen, connect, accept4, sendto, recvfrom;
  // Sending a file to a connection.
  u32 sendfile;
};

// One architecture's table from its numbers namespace in runtime/arch.
#define ZEVO_FILTER_NUMBERS(ns)                                                                 \
  ::zevo::filter::Numbers {                                                                     \
    ns::kAuditArch, ns::write, ns::exit, ns::exit_group, ns::rt_sigreturn, ns::rt_sigprocmask,  \
        ns::getpid, ns::gettid, ns::tgkill, ns::munmap, ns::brk, ns::clock_gettime, ns::ppoll,  \
        ns::read, ns::openat, ns::openat2, ns::close, ns::lseek, ns::pread64, ns::fstat,        \
        ns::newfstatat, ns::faccessat, ns::faccessat2, ns::mkdirat, ns::unlinkat, ns::renameat, \
        ns::fchmod, ns::fsync, ns::getrandom, ns::readlinkat, ns::getdents64, ns::socket,       \
        ns::setsockopt, ns::getsockopt, ns::bind, ns::listen, ns::connect, ns::accept4,         \
        ns::sendto, ns::recvfrom, ns::sendfile                                                  \
  }
inline constexpr Numbers kAarch64 = ZEVO_FILTER_NUMBERS(::zevo::nr_aarch64);
inline constexpr Numbers kX86_64 = ZEVO_FILTER_NUMBERS(::zevo::nr_x86_64);

// What the filter admits depends on these grants only.
struct Policy {
  i64 root_count;      // filesystem roots configured
  u64 allow[4];        // the allow set of wire numbers
  bool net_enabled;    // a network wire allowed, and the program has the network
  i64 broker_read_fd;  // broker channel read end (< 3: none)
  i64 spawn_reply_fd;  // spawn channel reply read end (< 3: none)
};

// Writes the program for `p` with the numbers `n` into `out`, which has room
// for kMaxInsns instructions; returns the instruction count. Blocks, in order:
// architecture check, the calls every run needs, filesystem (roots and a wire
// that needs files), broker read end, network, sending files (a wire that
// needs it, with the network), spawn reply read end, entropy (a wire that
// needs random bytes), then SIGSYS for everything else. What each wire needs
// is its row's ZV_NEEDS_* flags (runtime/contract/wires.h).
i64 build(const Policy& p, const Numbers& n, Insn* out);

}  // namespace zevo::filter
