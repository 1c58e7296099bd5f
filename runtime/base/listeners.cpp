/*
 * Reads the socket-activation variables once at start-up into the shared listener record; at a
 * failing end, drain uses that record to accept and close each queued connection. take must run
 * before anything else opens descriptors, because was_open trusts the open mask it records.
 */
#include "runtime/base/listeners.h"

#include "runtime/base/env.h"
#include "runtime/base/kernel.h"
#include "runtime/base/sys.h"
#include "runtime/base/text.h"

namespace zevo::listeners {

ZEVO_STATE State state{
    .pid = 0, .count = 0, .served = false, .may_accept = true, .open_at_start = 0};

namespace {

// At most this many waiting connections are closed: a socket unit's queue.
constexpr i64 kMaxDrained = 4096;

}  // namespace

void take(char* const* envp) {
  const char* pid = env::lookup(envp, "LISTEN_PID=");
  const char* fds = env::lookup(envp, "LISTEN_FDS=");
  if (pid == nullptr || fds == nullptr) return;
  const i64 p = text::parse_decimal(pid);
  const i64 n = text::parse_decimal(fds);
  // LISTEN_PID must name this process. A malformed value parses to -1 and never matches.
  if (p != sys::getpid() || n <= 0) return;
  state.pid = p;
  state.count = n;
  kernel::Stat st;
  for (i64 i = 0; i < n && i < kMax; i++)
    if (sys::fstat(3 + i, &st) == 0) state.open_at_start |= 1u << i;
}

void drain() {
  using namespace kernel;
  const State& g = state;
  // A forked child keeps the record but has another pid, so it drains nothing.
  if (g.count <= 0 || g.served || !g.may_accept || g.pid != sys::getpid()) return;
  const i64 n = g.count < kMax ? g.count : kMax;
  PollFd polls[kMax];
  i64 drained = 0;
  while (drained < kMaxDrained) {
    for (i64 i = 0; i < n; i++) polls[i] = {(i32)(3 + i), POLLIN, 0};
    const TimeSpec now{0, 0};
    // A zero timeout checks once; no ready socket or a failed poll ends the drain.
    if (sys::ppoll(polls, n, &now, nullptr, kSigsetBytes) <= 0) return;
    bool any = false;
    for (i64 i = 0; i < n; i++) {
      if ((polls[i].revents & POLLIN) == 0) continue;
      // Ready: a connection waits, so even a blocking listener answers at once.
      const i64 c = sys::accept4(3 + i, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (c < 0) continue;
      sys::close(c);
      any = true;
      drained++;
    }
    // A round that accepted nothing means the queues are empty, or each accept failed.
    if (!any) return;
  }
}

}  // namespace zevo::listeners
