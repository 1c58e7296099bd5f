// zevo-isoapp: a test application for the isolation of the runtime process.
// Argument 0 names one system call that the application makes DIRECTLY,
// with a raw system-call instruction. No real application does this (it
// reaches the outside only through host calls); here it is the way to ask
// the kernel what the installed filter and limits admit. A call the filter
// refuses never returns (SIGSYS); one it admits prints "ok" (success) or
// "error" (the kernel refused it otherwise) and returns 0.
//   getppid        a call that no grant admits
//   read-stdin     read(0, 1 byte): admitted only with filesystem roots
//   socket4        socket(AF_INET, SOCK_STREAM|SOCK_NONBLOCK|SOCK_CLOEXEC, 0)
//   socket-plain   socket(AF_INET, SOCK_STREAM, 0)
//   socket6        socket(AF_INET6, SOCK_STREAM|SOCK_NONBLOCK|SOCK_CLOEXEC, 0)
//   getrandom      getrandom(8 bytes, flags 0)
//   brk            grows the program break by 1 MiB: "grown" or "refused"
//   i386           (x86-64 only) a call through the 32-bit convention
// The forms below ask what the kernel's access control (Landlock) admits and
// print "ok" or "error N" (N the kernel's error number):
//   open PATH          openat(AT_FDCWD, PATH, O_RDONLY)
//   create PATH        openat(AT_FDCWD, PATH, O_WRONLY|O_CREAT|O_EXCL, 0644)
//   remove PATH        unlinkat(AT_FDCWD, PATH, 0)
//   rename FROM TO     renameat(AT_FDCWD, FROM, AT_FDCWD, TO)
//   connect PORT       a non-blocking connect to 127.0.0.1:PORT ("ok" also
//                      while the connection is in progress)
//   bind PORT          bind to 127.0.0.1:PORT
#include "tests/apps/appkit.h"

#include "runtime/arch/arch.h"
#include "runtime/contract/zevo.h"

namespace {

// Raw system calls, as native code would make them, through the runtime's own
// instruction and this architecture's numbers.
namespace nr = zevo::arch::nr;
enum : long {
  kGetppid = nr::getppid,
  kRead = nr::read,
  kSocket = nr::socket,
  kGetrandom = nr::getrandom,
  kBrk = nr::brk,
  kOpenat = nr::openat,
  kUnlinkat = nr::unlinkat,
  kRenameat = nr::renameat,
  kBind = nr::bind,
  kConnect = nr::connect,
};
long raw(long n, long a, long b, long c, long d = 0) {
  return zevo::arch::syscall6(n, a, b, c, d, 0, 0);
}

constexpr long kAtFdcwd = -100;
constexpr long kInProgress = 115;  // EINPROGRESS

// Argument i as a NUL-terminated path in buf (room for 256 bytes).
const char* c_arg(zv_table* t, zv_word i, char* buf) {
  ZV_FUEL(t);
  zv_word s = appkit::arg(t, i);
  zv_word n = t->str_len(t, s);
  if (n > 255) n = 255;
  for (zv_word k = 0; k < n; k++) {
    ZV_FUEL(t);
    buf[k] = (char)t->str_char_at(t, s, k);
  }
  buf[n] = 0;
  return buf;
}

// "ok", or "error" and the error number.
zv_word say_errno(zv_table* t, long r) {
  ZV_FUEL(t);
  if (r >= 0) {
    appkit::out(t, ZV_LIT(t, "ok\n"));
    return 0;
  }
  appkit::out(t, ZV_LIT(t, "error "));
  appkit::put_num(t, -r);
  appkit::out(t, ZV_LIT(t, "\n"));
  return 0;
}

// struct sockaddr_in for 127.0.0.1 and the port of argument 1.
void loopback(zv_table* t, unsigned char* a) {
  ZV_FUEL(t);
  zv_word port = appkit::parse(t, appkit::arg(t, 1));
  for (int i = 0; i < 16; i++) a[i] = 0;
  a[0] = 2;  // AF_INET
  a[2] = (unsigned char)(port >> 8);
  a[3] = (unsigned char)port;
  a[4] = 127;
  a[7] = 1;
}

zv_word arg0(zv_table* t) {
  ZV_FUEL(t);
  return zv_host(t, ZV_WIRE_ARGS, ZV_LIT(t, "0"));
}

bool is(zv_table* t, zv_word s, zv_word lit) {
  ZV_FUEL(t);
  return t->str_eq(t, s, lit) == 1;
}

zv_word say(zv_table* t, long r) {
  ZV_FUEL(t);
  zv_host(t, ZV_WIRE_STDOUT, r >= 0 ? ZV_LIT(t, "ok\n") : ZV_LIT(t, "error\n"));
  return 0;
}

}  // namespace

extern "C" zv_word zevo_main(zv_table* t, zv_word, zv_word, zv_word, zv_word, zv_word) {
  ZV_FUEL(t);
  zv_word cmd = arg0(t);
  unsigned char buf[8];
  const long stream = 0x80801;  // SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC
  if (is(t, cmd, ZV_LIT(t, "getppid"))) return say(t, raw(kGetppid, 0, 0, 0));
  if (is(t, cmd, ZV_LIT(t, "read-stdin"))) return say(t, raw(kRead, 0, (long)buf, 1));
  if (is(t, cmd, ZV_LIT(t, "socket4"))) return say(t, raw(kSocket, 2, stream, 0));
  if (is(t, cmd, ZV_LIT(t, "socket-plain"))) return say(t, raw(kSocket, 2, 1, 0));
  if (is(t, cmd, ZV_LIT(t, "socket6"))) return say(t, raw(kSocket, 10, stream, 0));
  if (is(t, cmd, ZV_LIT(t, "getrandom"))) return say(t, raw(kGetrandom, (long)buf, 8, 0));
  char p1[256], p2[256];
  if (is(t, cmd, ZV_LIT(t, "open")))
    return say_errno(t, raw(kOpenat, kAtFdcwd, (long)c_arg(t, 1, p1), 0));
  if (is(t, cmd, ZV_LIT(t, "create")))
    return say_errno(t, raw(kOpenat, kAtFdcwd, (long)c_arg(t, 1, p1), 0301, 0644));
  if (is(t, cmd, ZV_LIT(t, "remove")))
    return say_errno(t, raw(kUnlinkat, kAtFdcwd, (long)c_arg(t, 1, p1), 0));
  if (is(t, cmd, ZV_LIT(t, "rename")))
    return say_errno(
        t, raw(kRenameat, kAtFdcwd, (long)c_arg(t, 1, p1), kAtFdcwd, (long)c_arg(t, 2, p2)));
  if (is(t, cmd, ZV_LIT(t, "connect")) || is(t, cmd, ZV_LIT(t, "bind"))) {
    long fd = raw(kSocket, 2, stream, 0);
    if (fd < 0) return say_errno(t, fd);
    unsigned char addr[16];
    loopback(t, addr);
    if (is(t, cmd, ZV_LIT(t, "bind"))) return say_errno(t, raw(kBind, fd, (long)addr, 16));
    long r = raw(kConnect, fd, (long)addr, 16);
    return say_errno(t, r == -kInProgress ? 0 : r);
  }
  if (is(t, cmd, ZV_LIT(t, "brk"))) {
    long cur = raw(kBrk, 0, 0, 0);
    long want = cur + (1l << 20);
    long got = raw(kBrk, want, 0, 0);
    zv_host(t, ZV_WIRE_STDOUT, got >= want ? ZV_LIT(t, "grown\n") : ZV_LIT(t, "refused\n"));
    return 0;
  }
  if (is(t, cmd, ZV_LIT(t, "i386"))) {
#if defined(__x86_64__)
    long r;
    __asm__ volatile("int $0x80" : "=a"(r) : "a"(20L /* i386 getpid */) : "memory");
    return say(t, r);
#else
    return 3;
#endif
  }
  return 99;
}
