// Network capability: grant configuration at start-up and the operations of
// network wires over non-blocking IPv4 TCP sockets. The request is checked
// completely (grammar, limits, grants, handle table) before any socket is
// touched; network failures come back as fixed words. A shortage of
// descriptors (the open-files limit reached, or the system's) is one of them,
// "busy": a peer that holds many connections open must never end the run.
//
// Operations try the system call first and wait only when it would block:
// a ready socket costs one call, not a readiness check and then the call.
#include "runtime/caps/net/net.h"

#include "runtime/base/explain.h"
#include "runtime/base/hex.h"
#include "runtime/base/io.h"
#include "runtime/base/kernel.h"
#include "runtime/base/listeners.h"
#include "runtime/base/process.h"
#include "runtime/base/scratch.h"
#include "runtime/base/sys.h"
#include "runtime/base/text.h"
#include "runtime/caps/fs/fs.h"
#include "runtime/caps/net/parse.h"
#include "runtime/contract/wires.h"
#include "runtime/trap/trap.h"
#include "runtime/values/strings.h"

namespace zevo::net {

ZEVO_STATE State state{};

namespace {

using namespace kernel;
inline constexpr i64 kSocketType = SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC;
inline constexpr i64 kAcceptFlags = SOCK_NONBLOCK | SOCK_CLOEXEC;
inline constexpr i64 kBacklog = 16;
// Descriptors the process needs besides its handles and the files they send
// (standard streams, roots, channels), for the open-files limit.
inline constexpr i64 kOtherDescriptors = 64;
// A send-file step moves at most this much per system call.
inline constexpr i64 kSendChunk = 1 << 20;
// file_left of an attachment whose file ended before its size: every later
// step answers "failed".
inline constexpr i64 kSendFailed = -1;

// The kernel records of one call, in the work area of the text scratch
// buffer.
struct Records {
  SockAddrIn addr;
  PollFd poll;
  TimeSpec now;
  TimeSpec wait;
  i32 option;
  u32 option_len;
  Stat st;
};
Records& records() { return *(Records*)work_area(); }

i64 now_ms() {
  TimeSpec& t = records().now;
  if (sys::clock_gettime(CLOCK_MONOTONIC, &t) < 0) trap::plain();
  return to_ms(t.sec, t.nsec);
}

// ppoll over n records until one reports an event (errors and hang-ups
// count) or the time-out passes; 0 makes one immediate check. Interruptions
// resume against the same deadline. The result is ppoll's count (0: none).
//
// The clock is read only where the deadline matters: once before a wait
// that can block (the deadline is that reading plus the time-out) and again
// after an interruption, to know what is left. Standard output is written
// before a wait that can block, so what the program printed reaches its
// reader while the program waits.
i64 poll_until(PollFd* fds, i64 n, i64 timeout_ms) {
  if (timeout_ms > 0) trap::flush_stdout();
  TimeSpec& wait = records().wait;
  const i64 deadline = timeout_ms > 0 ? now_ms() + timeout_ms : 0;
  i64 rem = timeout_ms;
  for (;;) {
    wait = {remaining_sec(rem), remaining_nsec(rem)};
    i64 res = sys::ppoll(fds, n, &wait, nullptr, kSigsetBytes);
    if (res >= 0) return res;
    if (res != -EINTR) {
      // Not reachable through a valid request (a wait names each open
      // handle at most once), unless the open-files limit was lowered from
      // outside below the handles open, or the kernel is out of memory.
      explain::cause("a wait for network readiness failed", nullptr, 0,
                     res == -EINVAL ? " (more entries than the open-files limit allows)" : nullptr,
                     -res);
      trap::plain();
    }
    if (rem > 0) rem = remaining_ms(deadline, now_ms());
  }
}

// Waits until the descriptor reports one of the events or the time-out
// passes.
bool wait_ready(i64 fd, i16 events, i64 timeout_ms) {
  PollFd& p = records().poll;
  p = {(i32)fd, events, 0};
  return poll_until(&p, 1, timeout_ms) >= 1;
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

// An error that says the process or the system has no descriptor (or kernel
// memory for one) to give: a passing shortage, answered "busy".
bool out_of_descriptors(i64 err) {
  return err == EMFILE || err == ENFILE || err == ENOMEM || err == ENOBUFS;
}

i64 store(i64 slot, i64 kind, i64 fd) {
  state.tables.kind[slot] = kind;
  state.fd[slot] = fd;
  return number(slot + 1);
}

i64 open_socket(i64 wire) {
  i64 fd = sys::socket(AF_INET, kSocketType, 0);
  if (fd < 0) {
    explain::cause("cannot make a socket", nullptr, 0, nullptr, -fd);
    trap::capability(op_name(wire), "net/setup-failed");
  }
  return fd;
}

// The endpoint's text, for explanations.
const u8* endpoint_text(i64 endpoint, i64* n) {
  u8* buf = work_area() + sizeof(Records);
  *n = format_endpoint(buf, endpoint);
  return buf;
}

// The rule a request broke, for the explanation that gives its wire's form
// ("net/read takes HANDLE MAX-BYTES TIMEOUT-MS (MAX-BYTES from 1 to 16384),
// not ..."); nullptr when the form says it all.
const char* broken_rule(i64 w, Reason why) {
  u8* buf = work_area() + sizeof(Records);
  i64 p = 0;
  auto range = [&](const char* field, i64 low, i64 high, const char* after) {
    p = text::append(buf, p, field, text::length(field));
    p += text::format_unsigned(buf + p, low);
    p = text::append(buf, p, " to ");
    p += text::format_unsigned(buf + p, high);
    p = text::append(buf, p, after, text::length(after));
  };
  switch (why) {
    case Reason::kOutOfRange: range(" (HANDLE from ", 1, state.tables.handles, ")"); break;
    case Reason::kNotOpen: {
      const char* need = w == ZV_WIRE_NET_ACCEPT ? " (HANDLE an open listener)"
                         : w == ZV_WIRE_NET_WAIT ? " (HANDLE open; w only for a connection)"
                                                 : " (HANDLE an open connection)";
      p = text::append(buf, p, need, text::length(need));
      break;
    }
    case Reason::kByteBudget:
      if (w == ZV_WIRE_NET_WRITE)
        range(" (HEX of ", 1, kMaxBytes, " bytes)");
      else
        range(" (MAX-BYTES from ", 1, kMaxBytes, ")");
      break;
    case Reason::kTimeoutBudget: range(" (TIMEOUT-MS from ", 0, kMaxTimeout, ")"); break;
    default: return nullptr;
  }
  buf[p] = 0;
  return (const char*)buf;
}

// The explanation of a refused request.
void record_refusal(i64 w, Reason why, const u8* s, i64 n) {
  switch (why) {
    case Reason::kNotGranted: {
      i64 m = 0;  // the endpoint: the request up to its first space
      while (m < n && s[m] != ' ') m++;
      explain::cause("the endpoint", s, m,
                     w == ZV_WIRE_NET_DIAL ? " is not granted in ZEVO_CAP_RESOURCES_45"
                                           : " is not granted in ZEVO_CAP_RESOURCES_43");
      break;
    }
    case Reason::kHandleBudget:
      explain::cause_number("all", state.tables.handles,
                            " network handles are in use (ZEVO_NET_HANDLES sets how many)");
      break;
    default: explain::cause_form(w, s, n, broken_rule(w, why)); break;
  }
}

// A refused request: its explanation, then the capability line (status 126).
ZEVO_NORETURN void refuse(i64 w, Reason why, const u8* s, i64 n) {
  record_refusal(w, why, s, n);
  trap::capability(op_name(w), reason_text(why));
}

// In a check (--check) a refused request is a problem named, and the check
// goes on: the reply is "refused".
i64 check_refused(i64 w, Reason why, const u8* s, i64 n) {
  record_refusal(w, why, s, n);
  explain::problem(126);
  return word("refused");
}

// In a check a listen binds nothing: it is granted (checked before), and it
// takes a passed socket when there are some. The reply is "checked".
i64 check_listen(const Request& q) {
  const State& g = state;
  bool taken = g.inherited_count == 0;
  for (i64 i = 0; i < g.inherited_count; i++)
    if (g.inherited_endpoint[i] == q.endpoint) taken = true;
  if (taken) return word("checked");
  i64 n;
  const u8* e = endpoint_text(q.endpoint, &n);
  explain::cause("cannot listen on", e, n,
                 ": the process was given listening sockets (LISTEN_FDS), none for this endpoint");
  explain::problem(126);
  return word("refused");
}

// A listen takes the inherited socket bound to its endpoint, when the
// process was started with some; one that matches none of them is refused,
// so a restart never binds a second socket beside the one it was given.
i64 do_listen(const Request& q) {
  State& g = state;
  if (g.inherited_count > 0) {
    for (i64 i = 0; i < g.inherited_count; i++) {
      if (g.inherited_taken[i] || g.inherited_endpoint[i] != q.endpoint) continue;
      g.inherited_taken[i] = true;
      return store(q.slot, kListener, g.inherited_fd[i]);
    }
    i64 n;
    const u8* e = endpoint_text(q.endpoint, &n);
    explain::cause("cannot listen on", e, n,
                   ": the process was given listening sockets (LISTEN_FDS), none for this "
                   "endpoint");
    trap::capability(op_name(ZV_WIRE_NET_LISTEN), "net/inherited-socket-mismatch");
  }
  i64 fd = open_socket(ZV_WIRE_NET_LISTEN);
  Records& r = records();
  r.option = 1;
  sys::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &r.option, 4);
  i64 rc = sys::bind(fd, socket_address(q.endpoint), sizeof(SockAddrIn));
  if (rc == 0) rc = sys::listen(fd, kBacklog);
  if (rc < 0) {
    sys::close(fd);
    i64 n;
    const u8* e = endpoint_text(q.endpoint, &n);
    explain::cause("cannot listen on", e, n, nullptr, -rc);
    trap::capability(op_name(ZV_WIRE_NET_LISTEN), "net/listen-failed");
  }
  return store(q.slot, kListener, fd);
}

i64 dial_failed(i64 fd, i64 err) {
  sys::close(fd);
  if (dial_outcome(err) == DialOutcome::kRefused) return word("refused");
  return word("unreachable");
}

i64 do_dial(const Request& q) {
  i64 fd = open_socket(ZV_WIRE_NET_DIAL);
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

i64 accept_once(i64 listener) {
  i64 fd;
  do fd = sys::accept4(listener, nullptr, nullptr, kAcceptFlags);
  while (fd == -EINTR);
  return fd;
}

// A client that could not be given a descriptor stays in the listener's
// queue: "busy" tells the program to stop waiting on the listener until it
// has closed something (the listener stays ready meanwhile). Any other
// failure concerns that one client, which is gone: "timeout".
i64 do_accept(const Request& q) {
  i64 listener = state.fd[q.handle - 1];
  i64 fd = accept_once(listener);
  if (fd == -EAGAIN) {
    if (!wait_ready(listener, POLLIN, q.timeout)) return word("timeout");
    fd = accept_once(listener);
  }
  if (fd < 0) return out_of_descriptors(-fd) ? word("busy") : word("timeout");
  listeners::state.served = true;
  return store(q.slot, kConnection, fd);
}

i64 receive(i64 fd, u8* buf, i64 limit) {
  i64 n;
  do n = sys::recvfrom(fd, buf, limit, 0, nullptr, nullptr);
  while (n == -EINTR);
  return n;
}

i64 do_read(const Request& q) {
  i64 fd = state.fd[q.handle - 1];
  u8* buf = byte_scratch();
  i64 n = receive(fd, buf, q.limit);
  if (n == -EAGAIN) {
    if (!wait_ready(fd, POLLIN, q.timeout)) return word("timeout");
    n = receive(fd, buf, q.limit);
  }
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

// Closes the file attached to a handle's entry, if any; `left` is what
// later steps see: 0 (they answer "done") or kSendFailed.
void detach_file(i64 slot, i64 left = 0) {
  State& g = state;
  if (g.file_fd[slot] >= 0) sys::close(g.file_fd[slot]);
  g.file_fd[slot] = -1;
  g.file_left[slot] = left;
}

i64 do_close(const Request& q) {
  i64 slot = q.handle - 1;
  detach_file(slot);
  sys::close(state.fd[slot]);
  state.tables.kind[slot] = kFree;
  state.fd[slot] = -1;
  return word("closed");
}

// A wait on several handles at once: the reply is the monotonic clock after
// the wait and the entries that are ready.
i64 do_wait(const Request& q) {
  const State& g = state;
  const i64 n = q.entries;
  auto* entries = (const WaitEntry*)byte_scratch();
  auto* fds = (PollFd*)(byte_scratch() + n * (i64)sizeof(WaitEntry));
  auto* ready = (u8*)(fds + n);
  for (i64 i = 0; i < n; i++) {
    const WaitEntry& e = entries[i];
    fds[i] = {(i32)g.fd[e.handle - 1], e.write ? POLLOUT : POLLIN, 0};
  }
  const i64 hits = poll_until(fds, n, q.timeout);
  for (i64 i = 0; i < n; i++) ready[i] = hits > 0 && fds[i].revents != 0 ? 1 : 0;
  const i64 now = now_ms();
  const i64 room = 20 + 22 * n;
  if (str::pool_room() < room) trap::budget(report::kBudgetPool);
  i64 len = format_wait_reply(str::pool_tail(), now, entries, ready, n);
  return str::mark_accepted(str::commit_in_place(len));
}

// Attaches a file to a connection: opened as the filesystem's read form
// opens it, and only a regular file. Replies its size, "missing", or "busy"
// when no descriptor is free to open it (the file may well be there).
i64 do_send_open(const Request& q, const u8* s, i64 n) {
  State& g = state;
  if (!g.files) {
    explain::cause(
        "send-file opens files as the filesystem does: it needs wire 35 (files) in ZEVO_ALLOW "
        "and a root in ZEVO_CAP_RESOURCES_35");
    trap::plain();
  }
  const i64 slot = q.handle - 1;
  detach_file(slot);
  const u8* path = s + q.path_at;
  const i64 path_len = n - q.path_at;
  i64 fd = fs::open_read(path, path_len);
  if (fd < 0) {
    if (out_of_descriptors(-fd)) return word("busy");
    // A file that is there in some form but cannot be served is named (with
    // ZEVO_EXPLAIN=1); a missing one is not.
    if (explain::state.on && fd != -ENOENT) {
      fs::explain_open_failure("cannot send", path, path_len, fd);
      explain::say_and_forget();
    }
    return word("missing");
  }
  Stat& st = records().st;
  const i64 got = sys::fstat(fd, &st);
  if (got < 0 || (st.mode & S_IFMT) != S_IFREG) {
    sys::close(fd);
    if (got < 0 && out_of_descriptors(-got)) return word("busy");
    if (explain::state.on) {
      explain::cause("cannot send", path, path_len,
                     got < 0 ? nullptr
                     : (st.mode & S_IFMT) == S_IFDIR
                         ? ": it is a directory, not a regular file"
                         : ": it is not a regular file (a FIFO, a socket or a device)",
                     got < 0 ? -got : 0);
      explain::say_and_forget();
    }
    return word("missing");
  }
  g.file_fd[slot] = fd;
  g.file_left[slot] = st.size;
  return number(st.size);
}

// Sends as much of the attached file as the connection takes now, without
// waiting: the count ("0" when the socket is full), "done" once nothing is
// left (the file is then closed), "reset" when the connection failed before
// a byte went out, "failed" when the file could not be read to the size its
// open answered (it shrank, or a read failed). A short file is a failed
// send: the step that finds it answers the count it still sent (or
// "failed"), and every later step of that attachment "failed", never "done".
i64 do_send_step(const Request& q) {
  State& g = state;
  const i64 slot = q.handle - 1;
  const i64 file = g.file_fd[slot];
  if (g.file_left[slot] == kSendFailed) return word("failed");
  if (file < 0 || g.file_left[slot] == 0) {
    detach_file(slot);
    return word("done");
  }
  const i64 sock = g.fd[slot];
  i64 sent = 0;
  while (g.file_left[slot] > 0) {
    const i64 left = g.file_left[slot];
    i64 r = sys::sendfile(sock, file, nullptr, left < kSendChunk ? left : kSendChunk);
    if (r > 0) {
      sent += r;
      g.file_left[slot] = left - r;
    } else if (r == -EINTR) {
      continue;
    } else if (r == -EAGAIN) {
      break;
    } else if (r == 0 || r == -EIO || r == -EINVAL || r == -ENOMEM) {
      // The file ended early (it shrank) or could not be read.
      detach_file(slot, kSendFailed);
      return sent == 0 ? word("failed") : number(sent);
    } else {
      return sent == 0 ? word("reset") : number(sent);
    }
  }
  if (g.file_left[slot] == 0) detach_file(slot);
  return number(sent);
}

// The handle table: 16 entries in the state record, more in a reserved
// area (start-up, before the limits).
void make_table(i64 handles) {
  State& g = state;
  Tables& t = g.tables;
  t.handles = handles;
  if (handles <= kHandles) {
    t.kind = g.kind_16;
    g.fd = g.fd_16;
    g.file_fd = g.file_fd_16;
    g.file_left = g.file_left_16;
  } else {
    auto* area = (i64*)io::reserve(4 * 8 * handles);
    t.kind = area;
    g.fd = area + handles;
    g.file_fd = area + 2 * handles;
    g.file_left = area + 3 * handles;
  }
  for (i64 i = 0; i < handles; i++) g.fd[i] = g.file_fd[i] = -1;
}

// Room for every handle, the file each connection may be sending (when
// send-file can open files) and the other descriptors: the soft open-files
// limit is raised (never above the hard one) when it is lower. A hard limit
// too low for that is no reason to refuse the run (accepts and opens beyond
// it answer "busy"), but the operator hears of it: one explanation line now,
// and nothing recorded for a later report.
void make_room_for(i64 handles, bool files) {
  RLimit& r = *(RLimit*)work_area();
  if (sys::prlimit64(0, RLIMIT_NOFILE, nullptr, &r) < 0) return;
  const u64 need = (u64)((files ? 2 * handles : handles) + kOtherDescriptors);
  if (r.soft >= need) return;
  r.soft = need < r.hard ? need : r.hard;
  sys::prlimit64(0, RLIMIT_NOFILE, &r, nullptr);
  if (r.hard >= need) return;
  // "zevo: the open-files limit (RLIMIT_NOFILE) is 40, below the 2112
  // descriptors ...": the two numbers, then the fixed text.
  u8* d = work_area() + sizeof(RLimit);
  i64 n = text::format_unsigned(d, (i64)r.hard);
  n = text::append(d, n, ", below the ");
  n += text::format_unsigned(d + n, (i64)need);
  static_assert(kOtherDescriptors == 64, "the explanation names 64 other descriptors");
  explain::cause("the open-files limit (RLIMIT_NOFILE) is", d, n,
                 files ? " descriptors that the network handles (ZEVO_NET_HANDLES), a file sent "
                         "on each and 64 others need; accepts and send-file opens beyond it "
                         "answer \"busy\""
                       : " descriptors that the network handles (ZEVO_NET_HANDLES) and 64 "
                         "others need; accepts beyond it answer \"busy\"");
  explain::state.bare = true;  // numbers, not quoted
  explain::say();
  explain::state.what = nullptr;
}

// Socket activation: descriptors 3.. passed by the service manager when
// LISTEN_PID names this process. Each must be a listening IPv4 TCP socket;
// it is made non-blocking and close-on-exec and waits for the listen of its
// endpoint.
// What a descriptor passed by LISTEN_FDS is, when it is not a listening IPv4
// TCP socket: for the explanation, which names it.
const char* what_descriptor_is(i64 fd) {
  Records& r = records();
  if (!listeners::was_open(fd) || sys::fstat(fd, &r.st) < 0)
    return ", passed by LISTEN_FDS, is not open";
  switch (r.st.mode & S_IFMT) {
    case S_IFREG:
      return ", passed by LISTEN_FDS, is a regular file, not a listening IPv4 TCP socket";
    case S_IFDIR: return ", passed by LISTEN_FDS, is a directory, not a listening IPv4 TCP socket";
    case S_IFIFO: return ", passed by LISTEN_FDS, is a pipe, not a listening IPv4 TCP socket";
    case S_IFSOCK: break;
    default: return ", passed by LISTEN_FDS, is a device, not a listening IPv4 TCP socket";
  }
  r.option_len = sizeof(SockAddrIn);
  r.addr = {};
  if (sys::getsockname(fd, &r.addr, &r.option_len) < 0 || r.addr.family != AF_INET)
    return r.addr.family == 10 ? ", passed by LISTEN_FDS, is an IPv6 socket, not an IPv4 one"
                               : ", passed by LISTEN_FDS, is a socket of another family than IPv4";
  return ", passed by LISTEN_FDS, is an IPv4 socket that does not listen (UDP, or never listened)";
}

// Socket activation: descriptors 3.. passed by the service manager when
// LISTEN_PID names this process. Each must be a listening IPv4 TCP socket;
// it is made non-blocking and close-on-exec and waits for the listen of its
// endpoint. A check names every descriptor that is not one and changes none.
void take_inherited() {
  const i64 count = listeners::state.count;
  if (count <= 0) return;
  const char* fds = process::setting("LISTEN_FDS=");
  if (count > kMaxInherited) {
    explain::problem(2, "LISTEN_FDS=", fds,
                     " passes more listening sockets than the runtime takes (16)");
    return;
  }
  State& g = state;
  Records& r = records();
  for (i64 fd = 3; fd < 3 + count; fd++) {
    r.option = 0;
    r.option_len = 4;
    const bool listening =
        listeners::was_open(fd) &&
        sys::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &r.option, &r.option_len) >= 0 &&
        r.option == 1;
    r.option_len = sizeof(SockAddrIn);
    r.addr = {};
    if (!listening || sys::getsockname(fd, &r.addr, &r.option_len) < 0 ||
        r.addr.family != AF_INET) {
      explain::cause_number("descriptor", fd, what_descriptor_is(fd));
      explain::problem(2);
      continue;
    }
    const i64 ip = (i64)r.addr.addr[0] << 24 | (i64)r.addr.addr[1] << 16 |
                   (i64)r.addr.addr[2] << 8 | (i64)r.addr.addr[3];
    const i64 port = (i64)r.addr.port[0] << 8 | r.addr.port[1];
    if (!explain::state.checking) {
      i64 flags = sys::fcntl(fd, F_GETFL, 0);
      if (flags < 0 || sys::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0 ||
          sys::fcntl(fd, F_SETFD, FD_CLOEXEC) < 0) {
        explain::cause_number("cannot make descriptor", fd,
                              ", passed by LISTEN_FDS, non-blocking and close-on-exec");
        explain::say();
        io::exit(2);
      }
    }
    g.inherited_fd[g.inherited_count] = fd;
    g.inherited_endpoint[g.inherited_count] = ip << 16 | port;
    g.inherited_count++;
  }
}

}  // namespace

void configure(bool enabled, bool files) {
  State& g = state;
  g.files = files;
  i64 handles = enabled ? read_handle_count(process::setting("ZEVO_NET_HANDLES=")) : kHandles;
  if (handles < 0) {
    explain::problem(2, "ZEVO_NET_HANDLES=", process::setting("ZEVO_NET_HANDLES="),
                     " is not a decimal number from 1 to 65536");
    handles = kHandles;
  }
  make_table(handles);
  if (!enabled) return;
  Tables& t = g.tables;
  constexpr char kGrants[] =
      " is not a list of at most 16 endpoints a.b.c.d:port (ports 1 to 65535) separated by \",\"";
  const char* listen_name = wires::row(ZV_WIRE_NET_LISTEN).resources;
  const char* listen = process::setting(listen_name);
  if (!parse_grants(listen, t.listen, &t.listen_count)) {
    explain::problem(2, listen_name, listen, kGrants);
    t.listen_count = 0;
  }
  const char* dial_name = wires::row(ZV_WIRE_NET_DIAL).resources;
  const char* dial = process::setting(dial_name);
  if (!parse_grants(dial, t.dial, &t.dial_count)) {
    explain::problem(2, dial_name, dial, kGrants);
    t.dial_count = 0;
  }
  make_room_for(handles, files);
  take_inherited();
}

i64 operation(i64 w, i64 s) {
  const i64 n = str::length(s);
  if (n > kMaxRequest) trap::plain();
  const u8* bytes = str::bytes(s);
  Request q;
  Reason why = check_request(w, bytes, n, state.tables, byte_scratch(), &q);
  if (why == Reason::kTooLong) {
    explain::cause("a network request is longer than 65536 bytes");
    trap::plain();
  }
  if (why != Reason::kNone) {
    if (explain::state.checking) return check_refused(w, why, bytes, n);
    refuse(w, why, bytes, n);
  }
  switch (q.op) {
    case Op::kListen: return explain::state.checking ? check_listen(q) : do_listen(q);
    case Op::kDial: return do_dial(q);
    case Op::kAccept: return do_accept(q);
    case Op::kRead: return do_read(q);
    case Op::kWrite: return do_write(q);
    case Op::kClose: return do_close(q);
    case Op::kWait: return do_wait(q);
    case Op::kHandles: return number(state.tables.handles);
    case Op::kSendOpen: return do_send_open(q, bytes, n);
    case Op::kSendStep: return do_send_step(q);
  }
  trap::plain();
}

}  // namespace zevo::net
