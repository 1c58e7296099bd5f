// Process-level I/O and memory: exits, whole writes and reads, the stdout
// buffer, standard error, and reservation of memory areas.
#pragma once
#include "runtime/base/types.h"

namespace zevo::io {

inline constexpr i64 kStdoutCapacity = 64 * kKiB;

// The stdout buffer: bytes waiting for descriptor 1, in call order.
struct State {
  u8* stdout_buf;  // kStdoutCapacity bytes
  i64 stdout_fill;
  i64 last_error;  // error number of the last failed write or read (0: none)
};
extern State state;

ZEVO_NORETURN void exit(i64 status);
// A write to a non-blocking descriptor that takes no byte for this long
// fails (the stalled reader rule, as for network writes).
inline constexpr i64 kWriteStallMs = 1000;

// Repeated write until all count bytes are written; EINTR is repeated, and
// EAGAIN (a non-blocking descriptor that is full) waits until the descriptor
// takes bytes again, for at most kWriteStallMs each time. 1 on success, 0 on
// a 0 return, a stall or any other error. count 0 makes no call.
i64 write_all(i64 fd, const void* bytes, i64 count);
// Repeated read until count bytes are in; 0 on end of file or error.
i64 read_exact(i64 fd, void* buf, i64 count);
// Appends to the stdout buffer in call order: a flush first when the bytes
// do not fit, and n of 64 KiB or more written straight through. 1 on
// success, 0 when a write failed.
i64 write_stdout(const u8* bytes, i64 n);
// Writes and empties the stdout buffer; 1 when nothing was waiting or the
// write succeeded. The fill is 0 afterwards either way. SIGTERM and SIGINT
// wait while standard output is written (here and in write_stdout).
i64 flush_stdout();
// write_all to descriptor 2; does not flush standard output itself.
i64 write_stderr(const void* bytes, i64 count);
// An anonymous private read-write area, reserved without swap. Exits with
// status 125, writing nothing, when the kernel refuses.
u8* reserve(i64 size);
// Writes a runtime message to standard error and exits with the status;
// standard output is not flushed.
ZEVO_NORETURN void message_exit(const char* msg, i64 len, i64 status);

}  // namespace zevo::io
