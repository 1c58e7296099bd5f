/*
 * Wraps the raw system calls used by the runtime. It provides full-length writes and reads that
 * retry on EINTR, a flush of the buffered standard output, anonymous memory reservation and a
 * message-then-exit path. Failures here either return 0 or end the process with a fixed status.
 */
#include "runtime/start/io.h"

#include "runtime/start/globals.h"
#include "runtime/start/sys.h"
#include "runtime/start/text.h"

namespace zevo::io {

void exit(i64 status) { sys::exit_group(status); }

i64 write_all(i64 fd, const void* bytes, i64 count) {
  const u8* p = (const u8*)bytes;
  i64 done = 0;
  while (done < count) {
    i64 r = sys::write(fd, p + done, count - done);
    if (r == -sys::kEINTR) continue;
    // A zero-byte write or read counts as failure, so the loop cannot spin without progress.
    if (r <= 0) return 0;
    done += r;
  }
  return 1;
}

i64 read_exact(i64 fd, void* buf, i64 count) {
  u8* p = (u8*)buf;
  i64 done = 0;
  while (done < count) {
    i64 r = sys::read(fd, p + done, count - done);
    if (r == -sys::kEINTR) continue;
    if (r <= 0) return 0;
    done += r;
  }
  return 1;
}

i64 flush_stdout() {
  Globals& g = G();
  i64 n = g.stdout_fill;
  // The fill is cleared before writing, so a failed write drops the buffered bytes instead of
  // leaving them for a later flush.
  g.stdout_fill = 0;
  if (n == 0) return 1;
  return write_all(1, g.stdout_buf, n);
}

i64 write_stderr(const void* bytes, i64 count) { return write_all(2, bytes, count); }

u8* reserve(i64 size) {
  i64 r = sys::mmap(nullptr, size, sys::PROT_READ | sys::PROT_WRITE,
                    sys::MAP_PRIVATE | sys::MAP_ANONYMOUS | sys::MAP_NORESERVE, -1, 0);
  // Results from -4095 to -1 are kernel error codes; any such failure ends the process with status
  // 125.
  if (r < 0 && r > -4096) exit(125);
  return (u8*)r;
}

void ensure_text_scratch() {
  if (G().text_scratch == nullptr) G().text_scratch = reserve(16 * kKiB);
}

void message_exit(const char* msg, i64 len, i64 status) {
  // The text area may not exist yet this early in start-up, so it is reserved on demand.
  ensure_text_scratch();
  text::append(text_area(), 0, msg, len);
  write_stderr(text_area(), len);
  exit(status);
}

}  // namespace zevo::io
