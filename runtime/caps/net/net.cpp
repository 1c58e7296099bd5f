// Network capability: grant configuration at start-up and the five
// operations of wires 43..47 over non-blocking IPv4 TCP sockets. The request
// is checked completely (grammar, limits, grants, handle table) before any
// socket is touched; network failures come back as fixed words.
#include "runtime/caps/net/hex.h"
#include "runtime/caps/net/parse.h"
#include "runtime/interface/wires.h"
#include "runtime/limits/trap.h"
#include "runtime/start/env.h"
#include "runtime/start/globals.h"
#include "runtime/start/hooks.h"
#include "runtime/start/io.h"
#include "runtime/start/sys.h"
#include "runtime/values/strings.h"

namespace zevo {
namespace {

// Socket constants: the same on x86-64 and AArch64 (both use the generic
// socket and poll definitions).
inline constexpr i64 kAF_INET = 2;
inline constexpr i64 kSocketType = 1 /* SOCK_STREAM */ | 04000 /* SOCK_NONBLOCK */ |
                                   02000000 /* SOCK_CLOEXEC */;
inline constexpr i64 kAcceptFlags = 04000 | 02000000;
inline constexpr i64 kSOL_SOCKET = 1, kSO_REUSEADDR = 2, kSO_ERROR = 4;
inline constexpr i64 kMSG_NOSIGNAL = 0x4000;
inline constexpr i16 kPOLLIN = 1, kPOLLOUT = 4;
inline constexpr i64 kCLOCK_MONOTONIC = 1;
inline constexpr i64 kBacklog = 16;

// Kernel records, identical on both architectures; they live in the work
// area of the text scratch buffer for the length of one call.
struct SockAddrIn {
  u16 family;
  u8 port[2];  // network byte order
  u8 addr[4];  // dotted order
  u8 zero[8];
};
static_assert(sizeof(SockAddrIn) == 16);
struct PollRecord {
  i32 fd;
  i16 events;
  i16 revents;
};
struct TimeSpec {
  i64 sec;
  i64 nsec;
};
struct Records {
  SockAddrIn addr;
  PollRecord poll;
  TimeSpec now;
  TimeSpec wait;
  i32 option;
  u32 option_len;
};
Records& records() { return *(Records*)work_area(); }

i64 now_ms() {
  TimeSpec& t = records().now;
  if (sys::clock_gettime(kCLOCK_MONOTONIC, &t) < 0) trap::plain();
  return net::to_ms(t.sec, t.nsec);
}

// Waits until the descriptor reports one of the events (errors and hang-ups
// count as ready) or the deadline passes; time-out 0 makes one immediate
// check. Interruptions resume against the same deadline.
//
// The clock is read only where the deadline matters: once before a wait
// that can block (the deadline is that reading plus the time-out) and again
// after an interruption, to know what is left. A time-out of 0 needs no
// reading, and a wait that ends ready or timed out needs no second one.
bool wait_ready(i64 fd, i16 events, i64 timeout_ms) {
  Records& r = records();
  const i64 deadline = timeout_ms > 0 ? now_ms() + timeout_ms : 0;
  i64 rem = timeout_ms;
  for (;;) {
    r.poll = {(i32)fd, events, 0};
    r.wait = {net::remaining_sec(rem), net::remaining_nsec(rem)};
    i64 res = sys::ppoll(&r.poll, 1, &r.wait, nullptr, 8);
    if (res >= 1) return true;
    if (res == 0) return false;
    if (res != -sys::kEINTR) trap::plain();
    if (rem > 0) rem = net::remaining_ms(deadline, now_ms());
  }
}

SockAddrIn* socket_address(i64 endpoint) {
  SockAddrIn* a = &records().addr;
  u32 ip = net::endpoint_address(endpoint);
  u16 port = net::endpoint_port(endpoint);
  *a = {};
  a->family = (u16)kAF_INET;
  a->port[0] = (u8)(port >> 8);
  a->port[1] = (u8)port;
  for (int i = 0; i < 4; i++) a->addr[i] = (u8)(ip >> (24 - 8 * i));
  return a;
}

i64 word(const char* w, i64 n) { return str::mark_accepted(str::intern((const u8*)w, n)); }
template <usize N>
i64 word(const char (&w)[N]) {
  return word(w, (i64)N - 1);
}
i64 number(i64 v) { return str::mark_accepted(str::decimal(v)); }

i64 store(i64 slot, i64 kind, i64 fd) {
  G().net_kind[slot] = kind;
  G().net_fd[slot] = fd;
  return number(slot + 1);
}

i64 open_socket(i64 wire) {
  i64 fd = sys::socket(kAF_INET, kSocketType, 0);
  if (fd < 0) trap::capability(net::op_name(wire), "net/setup-failed");
  return fd;
}

i64 do_listen(const net::Request& q) {
  i64 fd = open_socket(43);
  Records& r = records();
  r.option = 1;
  sys::setsockopt(fd, kSOL_SOCKET, kSO_REUSEADDR, &r.option, 4);
  if (sys::bind(fd, socket_address(q.endpoint), sizeof(SockAddrIn)) < 0 ||
      sys::listen(fd, kBacklog) < 0) {
    sys::close(fd);
    trap::capability("net/listen", "net/listen-failed");
  }
  return store(q.slot, net::kListener, fd);
}

i64 dial_failed(i64 fd, i64 err) {
  sys::close(fd);
  if (net::dial_outcome(err) == net::DialOutcome::kRefused) return word("refused");
  return word("unreachable");
}

i64 do_dial(const net::Request& q) {
  i64 fd = open_socket(45);
  i64 res = sys::connect(fd, socket_address(q.endpoint), sizeof(SockAddrIn));
  if (res == 0) return store(q.slot, net::kConnection, fd);
  if (res != -sys::kEINPROGRESS && res != -sys::kEINTR) return dial_failed(fd, -res);
  if (!wait_ready(fd, kPOLLOUT, q.timeout)) {
    sys::close(fd);
    return word("timeout");
  }
  Records& r = records();
  r.option = 0;
  r.option_len = 4;
  i64 got = sys::getsockopt(fd, kSOL_SOCKET, kSO_ERROR, &r.option, &r.option_len);
  i64 err = got < 0 ? -got : r.option;
  if (err != 0) return dial_failed(fd, err);
  return store(q.slot, net::kConnection, fd);
}

i64 do_accept(const net::Request& q) {
  i64 listener = G().net_fd[q.handle - 1];
  if (!wait_ready(listener, kPOLLIN, q.timeout)) return word("timeout");
  i64 fd = sys::accept4(listener, nullptr, nullptr, kAcceptFlags);
  if (fd < 0) return word("timeout");
  return store(q.slot, net::kConnection, fd);
}

i64 do_read(const net::Request& q) {
  i64 fd = G().net_fd[q.handle - 1];
  if (!wait_ready(fd, kPOLLIN, q.timeout)) return word("timeout");
  u8* buf = G().byte_scratch;
  i64 n;
  do n = sys::recvfrom(fd, buf, q.limit, 0, nullptr, nullptr);
  while (n == -sys::kEINTR);
  if (n == -sys::kEAGAIN) return word("timeout");
  if (n < 0) return word("reset");
  // Hexadecimal straight into the string pool.
  if (str::pool_room() < 2 * n) trap::budget(report::kBudgetPool);
  hex::encode(buf, n, str::pool_tail());
  return str::mark_accepted(str::commit_in_place(2 * n));
}

i64 do_write(const net::Request& q) {
  i64 fd = G().net_fd[q.handle - 1];
  const u8* buf = G().byte_scratch;
  i64 sent = 0;
  while (sent < q.bytes) {
    i64 res = sys::sendto(fd, buf + sent, q.bytes - sent, kMSG_NOSIGNAL, nullptr, 0);
    if (res > 0) {
      sent += res;
    } else if (res == -sys::kEINTR) {
      continue;
    } else if (res == -sys::kEAGAIN) {
      // A stalled peer: give it a second, then report what went out.
      if (!wait_ready(fd, kPOLLOUT, net::kWriteStallMs)) return number(sent);
    } else {
      return sent == 0 ? word("reset") : number(sent);
    }
  }
  return number(sent);
}

i64 do_close(const net::Request& q) {
  i64 slot = q.handle - 1;
  sys::close(G().net_fd[slot]);
  G().net_kind[slot] = net::kFree;
  G().net_fd[slot] = -1;
  return word("closed");
}

}  // namespace

void net_configure() {
  Globals& g = G();
  for (i64 i = 0; i < kMaxNetHandles; i++) g.net_fd[i] = -1;
  g.net_enabled = net::enabled(T().allow) ? 1 : 0;
  if (!g.net_enabled) return;
  if (!net::parse_grants(env::lookup(g.envp, "ZEVO_CAP_RESOURCES_43="), g.listen_grants,
                         &g.listen_count) ||
      !net::parse_grants(env::lookup(g.envp, "ZEVO_CAP_RESOURCES_45="), g.dial_grants,
                         &g.dial_count))
    io::exit(2);
}

i64 wire::net(i64 w, i64 s) {
  Globals& g = G();
  const i64 n = str::length(s);
  if (n > net::kMaxRequest) trap::plain();
  const net::State st{g.net_kind, g.listen_grants, g.listen_count, g.dial_grants, g.dial_count};
  net::Request q;
  net::Reason why = net::check_request(w, str::bytes(s), n, st, g.byte_scratch, &q);
  if (why == net::Reason::kTooLong) trap::plain();
  if (why != net::Reason::kNone) trap::capability(net::op_name(w), net::reason_text(why));
  switch (q.op) {
    case net::Op::kListen: return do_listen(q);
    case net::Op::kDial: return do_dial(q);
    case net::Op::kAccept: return do_accept(q);
    case net::Op::kRead: return do_read(q);
    case net::Op::kWrite: return do_write(q);
    case net::Op::kClose: return do_close(q);
  }
  trap::plain();
}

}  // namespace zevo
