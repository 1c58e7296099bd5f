// Process-level I/O and memory: exits, whole writes and reads, the stdout
// buffer, standard error, and reservation of memory areas.
//
// A stop never waits on a stalled reader. Standard output and standard error
// are written with the cancellable write (arch::zevo_write_cp): a signal that
// ends the run from outside (stop, reload, time limits) and arrives during
// such a write interrupts it, or keeps it from starting, and is then carried
// out by the writer itself, which knows exactly what went out; at any other
// moment the signal's handler carries it out directly. Either way the end of
// a run writes what is left within a bounded time (finish_within) and then
// ends: nothing written twice, and lost only what a stalled reader would not
// take.
#pragma once
#include "runtime/base/types.h"

namespace zevo::io {

inline constexpr i64 kStdoutCapacity = 64 * kKiB;
// A write to a non-blocking descriptor that takes no byte for this long
// fails (the stalled reader rule, as for network writes).
inline constexpr i64 kWriteStallMs = 1000;
// How long the end of a run (stop, trap, reload) tries to write out what is
// left before it gives up on a stalled reader.
inline constexpr i64 kEndFlushMs = 1000;

// A handler of an ending signal: the same form as a signal action, also
// called by a writer that the signal interrupted (info and context nullptr).
using EndAction = void (*)(int signo, const void* info, void* context);

struct State {
  u8* stdout_buf;  // kStdoutCapacity bytes: what waits for descriptor 1, in call order
  i64 stdout_fill;
  // The standard-output write in progress (the buffer, or a large payload
  // written straight through): nullptr when none.
  const u8* volatile out;
  i64 out_len;
  i64 out_done;
  volatile bool in_write;  // a cancellable write is under way
  volatile int ending;     // the ending signal it must carry out afterwards (0: none)
  EndAction end_action[32];
  i64 deadline_ns;  // the end of a run: writes give up then (0: none)
  i64 last_error;   // error number of the last failed write or read (0: none)
};
extern State state;

ZEVO_NORETURN void exit(i64 status);

// Repeated write until all count bytes are written; EINTR is repeated, and
// EAGAIN (a non-blocking descriptor that is full) waits until the descriptor
// takes bytes again, for at most kWriteStallMs each time. Descriptors 1 and
// 2 are written with the cancellable write. At the end of a run every write
// waits for room before it writes, and gives up at the deadline. 1 on
// success, 0 on a 0 return, a stall, the deadline or any other error. count
// 0 makes no call.
i64 write_all(i64 fd, const void* bytes, i64 count);
// Repeated read until count bytes are in; 0 on end of file or error.
i64 read_exact(i64 fd, void* buf, i64 count);
// Appends to the stdout buffer in call order: a flush first when the bytes
// do not fit, and n of 64 KiB or more written straight through. 1 on
// success, 0 when a write failed.
i64 write_stdout(const u8* bytes, i64 n);
// Writes and empties the stdout buffer; 1 when nothing was waiting or the
// write succeeded. The fill is 0 afterwards either way.
i64 flush_stdout();
// write_all to descriptor 2; does not flush standard output itself.
i64 write_stderr(const void* bytes, i64 count);

// For the handler of an ending signal: true when a cancellable write is
// under way, which then carries the signal out (through end_action) once it
// knows what it wrote; the handler returns. `context` is the handler's
// ucontext.
bool defer_ending(int signo, void* context);
// For the end of a run, in a signal handler or after a trap: every write
// from now on gives up `ms` milliseconds from now.
void limit_writes(i64 ms);
// limit_writes, and what standard output has left (the write in progress,
// then the buffer) is written by then.
void finish_within(i64 ms);

// An anonymous private read-write area, reserved without swap. Exits with
// status 125, writing nothing, when the kernel refuses.
u8* reserve(i64 size);
// Writes a runtime message to standard error and exits with the status;
// standard output is not flushed.
ZEVO_NORETURN void message_exit(const char* msg, i64 len, i64 status);

}  // namespace zevo::io
