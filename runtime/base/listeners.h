// Listening sockets a service manager passed (socket activation: LISTEN_PID,
// LISTEN_FDS, descriptors from 3), as far as the whole run is concerned.
//
// A run that fails before it accepted anyone (a mistyped setting, a missing
// grant, a kernel without what the unit requires) accepts and closes the
// connections that wait on them before it ends: they are what started it,
// and left in the queue they would start it again at once, in a loop, while
// their clients hang. Closed, their clients learn at once, and the next
// client starts the service again (served once the cause is mended).
#pragma once
#include "runtime/base/types.h"

namespace zevo::listeners {

inline constexpr i64 kMax = 16;

struct State {
  i64 pid;            // this process, which LISTEN_PID named (0: none passed)
  i64 count;          // LISTEN_FDS as given (may exceed kMax: a setting error)
  bool served;        // a connection has been accepted in this run
  bool may_accept;    // the system-call filter admits accept4 (or is not yet in force)
  u32 open_at_start;  // bit i: descriptor 3 + i was open when the process started
};
extern State state;

// At start-up, before the process opens anything: takes LISTEN_PID and
// LISTEN_FDS when LISTEN_PID names this process, and notes which of the
// passed descriptors are open (a later open may take a number that was not).
void take(char* const* envp);
// Whether passed descriptor fd was open at start.
inline bool was_open(i64 fd) {
  return fd >= 3 && fd < 3 + kMax && ((state.open_at_start >> (fd - 3)) & 1) != 0;
}
// At a failing end of a run that served no one: accepts and closes what
// waits on the passed sockets (bounded; nothing waits for a client).
void drain();

}  // namespace zevo::listeners
