#include "runtime/limits/filter.h"

#include "runtime/contract/wires.h"

namespace zevo::filter {

namespace {

struct Emitter {
  Insn* out;
  i64 n;

  void put(u16 code, u8 jt, u8 jf, u32 k) { out[n++] = Insn{code, jt, jf, k}; }
  void load(u32 offset) { put(kLoadWord, 0, 0, offset); }
  void ret(u32 verdict) { put(kReturn, 0, 0, verdict); }

  // Two instructions: system call nr is admitted.
  void allow(u32 nr) {
    put(kJumpEq, 0, 1, nr);
    ret(kAllow);
  }

  // Five instructions: `read` is admitted on descriptor fd only. A miss on the
  // descriptor reloads the number for the rules that follow.
  void read_on(u32 read_nr, i64 fd) {
    put(kJumpEq, 0, 4, read_nr);
    load(kOffArg0);
    put(kJumpEq, 0, 1, (u32)fd);
    ret(kAllow);
    load(kOffNr);
  }

  // Nine instructions: `socket` is admitted only as a non-blocking,
  // close-on-exec IPv4 stream socket with protocol 0.
  void socket_rule(u32 socket_nr) {
    put(kJumpEq, 0, 8, socket_nr);
    load(kOffArg0);
    put(kJumpEq, 0, 5, kAfInet);
    load(kOffArg1);
    put(kJumpEq, 0, 3, kStreamNonblockCloexec);
    load(kOffArg2);
    put(kJumpEq, 0, 1, 0);
    ret(kAllow);
    load(kOffNr);
  }
};

}  // namespace

i64 build(const Policy& p, const Numbers& nr, Insn* out) {
  Emitter e{out, 0};
  const unsigned needs = wires::needs(p.allow);

  // A call made under another architecture's convention kills the process.
  e.load(kOffArch);
  e.put(kJumpEq, 1, 0, nr.audit_arch);
  e.ret(kKillProcess);
  e.load(kOffNr);

  // ppoll: a write to a full non-blocking standard output waits for room.
  const u32 always[] = {nr.write,          nr.exit,   nr.exit_group,    nr.rt_sigreturn,
                        nr.rt_sigprocmask, nr.getpid, nr.gettid,        nr.tgkill,
                        nr.munmap,         nr.brk,    nr.clock_gettime, nr.ppoll};
  for (u32 s : always) e.allow(s);

  if (p.root_count > 0 && (needs & ZV_NEEDS_FILES) != 0) {
    const u32 files[] = {nr.read,      nr.openat,     nr.openat2,    nr.close,     nr.lseek,
                         nr.pread64,   nr.fstat,      nr.newfstatat, nr.faccessat, nr.faccessat2,
                         nr.mkdirat,   nr.unlinkat,   nr.renameat,   nr.fchmod,    nr.fsync,
                         nr.getrandom, nr.readlinkat, nr.getdents64};
    for (u32 s : files) e.allow(s);
  }

  if (p.broker_read_fd > 2) e.read_on(nr.read, p.broker_read_fd);

  if (p.net_enabled) {
    e.socket_rule(nr.socket);
    const u32 net[] = {nr.setsockopt, nr.getsockopt, nr.bind,     nr.listen, nr.connect,
                       nr.accept4,    nr.sendto,     nr.recvfrom, nr.close};
    for (u32 s : net) e.allow(s);
  }

  if (p.net_enabled && (needs & ZV_NEEDS_SEND_FILE) != 0) e.allow(nr.sendfile);

  if (p.spawn_reply_fd > 2) e.read_on(nr.read, p.spawn_reply_fd);

  if ((needs & ZV_NEEDS_RANDOM) != 0) e.allow(nr.getrandom);

  e.ret(kTrap);
  return e.n;
}

}  // namespace zevo::filter
