// Network capability: grant configuration at start-up and the five
// operations of wires 43..47 over non-blocking IPv4 TCP sockets. The request
// is checked completely (grammar, limits, grants, handle table) before any
// socket is touched; network failures come back as fixed words.
#include "runtime/caps/net/net.h"

#include "runtime/base/hex.h"
#include "runtime/base/io.h"
#include "runtime/base/kernel.h"
#include "runtime/base/process.h"
#include "runtime/base/scratch.h"
#include "runtime/base/sys.h"
#include "runtime/caps/net/parse.h"
#include "runtime/limits/trap.h"
#include "runtime/values/strings.h"

namespace zevo::net {

ZEVO_STATE State state{};

namespace {

using namespace kernel;
inline constexpr i64 kSocketType = SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC;
inline constexpr i64 kAcceptFlags = SOCK_NONBLOCK | SOCK_CLOEXEC;
inline constexpr i64 kBacklog = 16;

// The kernel records of one call, in the work area of the text scratch
// buffer.
struct Records {
  SockAddrIn addr;
  PollFd poll;
  TimeSpec now;
  TimeSpec wait;
  i32 option;
  u32 option_len;
};
Records& records() { return *(Records*)work_area(); }

i64 now_ms() {
  TimeSpec& t = records().now;
  if (sys::clock_gettime(CLOCK_MONOTONIC, &t) < 0) trap::plain();
  return to_ms(t.sec, t.nsec);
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
  if (timeout_ms > 0 && io::flush_stdout() != 1) trap::plain();  // printed output goes first
  Records& r = records();
  const i64 deadline = timeout_ms > 0 ? now_ms() + timeout_ms : 0;
  i64 rem = timeout_ms;
  for (;;) {
    r.poll = {(i32)fd, events, 0};
    r.wait = {remaining_sec(rem), remaining_nsec(rem)};
    i64 res = sys::ppoll(&r.poll, 1, &r.wait, nullptr, kSigsetBytes);
    if (res >= 1) return true;
    if (res == 0) return false;
    if (res != -EINTR) trap::plain();
    if (rem > 0) rem = remaining_ms(deadline, now_ms());
  }
}

SockAddrIn* socket_address(i64 endpoint) {
  SockAddrIn* a = &records().addr;
  u32 ip = endpoint_address(endpoint);
  u16 port = endpoint_port(endpoint);
  *a = {};
  a->family = (u16)AF_INET;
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
  state.kind[slot] = kind;
  state.fd[slot] = fd;
  return number(slot + 1);
}

i64 open_socket(i64 wire) {
  i64 fd = sys::socket(AF_INET, kSocketType, 0);
  if (fd < 0) trap::capability(op_name(wire), "net/setup-failed");
  return fd;
}

i64 do_listen(const Request& q) {
  i64 fd = open_socket(43);
  Records& r = records();
  r.option = 1;
  sys::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &r.option, 4);
  if (sys::bind(fd, socket_address(q.endpoint), sizeof(SockAddrIn)) < 0 ||
      sys::listen(fd, kBacklog) < 0) {
    sys::close(fd);
    trap::capability("net/listen", "net/listen-failed");
  }
  return store(q.slot, kListener, fd);
}

i64 dial_failed(i64 fd, i64 err) {
  sys::close(fd);
  if (dial_outcome(err) == DialOutcome::kRefused) return word("refused");
  return word("unreachable");
}

i64 do_dial(const Request& q) {
  i64 fd = open_socket(45);
  i64 res = sys::connect(fd, socket_address(q.endpoint), sizeof(SockAddrIn));
  if (res == 0) return store(q.slot, kConnection, fd);
  if (res != -EINPROGRESS && res != -EINTR) return dial_failed(fd, -res);
  if (!wait_ready(fd, POLLOUT, q.timeout)) {
    sys::close(fd);
    return word("timeout");
  }
  Records& r = records();
  r.option = 0;
  r.option_len = 4;
  i64 got = sys::getsockopt(fd, SOL_SOCKET, SO_ERROR, &r.option, &r.option_len);
  i64 err = got < 0 ? -got : r.option;
  if (err != 0) return dial_failed(fd, err);
  return store(q.slot, kConnection, fd);
}

i64 do_accept(const Request& q) {
  i64 listener = state.fd[q.handle - 1];
  if (!wait_ready(listener, POLLIN, q.timeout)) return word("timeout");
  i64 fd = sys::accept4(listener, nullptr, nullptr, kAcceptFlags);
  if (fd < 0) return word("timeout");
  return store(q.slot, kConnection, fd);
}

i64 do_read(const Request& q) {
  i64 fd = state.fd[q.handle - 1];
  if (!wait_ready(fd, POLLIN, q.timeout)) return word("timeout");
  u8* buf = byte_scratch();
  i64 n;
  do n = sys::recvfrom(fd, buf, q.limit, 0, nullptr, nullptr);
  while (n == -EINTR);
  if (n == -EAGAIN) return word("timeout");
  if (n < 0) return word("reset");
  // Hexadecimal straight into the string pool.
  if (str::pool_room() < 2 * n) trap::budget(report::kBudgetPool);
  hex::encode(buf, n, str::pool_tail());
  return str::mark_accepted(str::commit_in_place(2 * n));
}

i64 do_write(const Request& q) {
  i64 fd = state.fd[q.handle - 1];
  const u8* buf = byte_scratch();
  i64 sent = 0;
  while (sent < q.bytes) {
    i64 res = sys::sendto(fd, buf + sent, q.bytes - sent, MSG_NOSIGNAL, nullptr, 0);
    if (res > 0) {
      sent += res;
    } else if (res == -EINTR) {
      continue;
    } else if (res == -EAGAIN) {
      // A stalled peer: give it a second, then report what went out.
      if (!wait_ready(fd, POLLOUT, kWriteStallMs)) return number(sent);
    } else {
      return sent == 0 ? word("reset") : number(sent);
    }
  }
  return number(sent);
}

i64 do_close(const Request& q) {
  i64 slot = q.handle - 1;
  sys::close(state.fd[slot]);
  state.kind[slot] = kFree;
  state.fd[slot] = -1;
  return word("closed");
}

}  // namespace

void configure(bool enabled) {
  Tables& t = state.tables;
  t.handles = kHandles;
  t.kind = state.kind;
  for (i64 i = 0; i < kHandles; i++) state.fd[i] = -1;
  if (!enabled) return;
  if (!parse_grants(process::setting("ZEVO_CAP_RESOURCES_43="), t.listen, &t.listen_count) ||
      !parse_grants(process::setting("ZEVO_CAP_RESOURCES_45="), t.dial, &t.dial_count))
    io::exit(2);
}

i64 operation(i64 w, i64 s) {
  const i64 n = str::length(s);
  if (n > kMaxRequest) trap::plain();
  Request q;
  Reason why = check_request(w, str::bytes(s), n, state.tables, byte_scratch(), &q);
  if (why == Reason::kTooLong) trap::plain();
  if (why != Reason::kNone) trap::capability(op_name(w), reason_text(why));
  switch (q.op) {
    case Op::kListen: return do_listen(q);
    case Op::kDial: return do_dial(q);
    case Op::kAccept: return do_accept(q);
    case Op::kRead: return do_read(q);
    case Op::kWrite: return do_write(q);
    case Op::kClose: return do_close(q);
  }
  trap::plain();
}

}  // namespace zevo::net
