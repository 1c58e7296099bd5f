#include "runtime/base/io.h"

#include "runtime/base/sys.h"

namespace zevo {

ZEVO_STATE io::State io::state{};

namespace io {

void exit(i64 status) { sys::exit_group(status); }

namespace {

// Waits until fd takes more bytes, for at most kWriteStallMs. The kernel
// writes what is left of the time-out back into the record, so a wait that
// a signal interrupts resumes against the same deadline.
bool wait_writable(i64 fd) {
  kernel::PollFd poll{(i32)fd, kernel::POLLOUT, 0};
  kernel::TimeSpec left{kWriteStallMs / 1000, (kWriteStallMs % 1000) * 1000000};
  for (;;) {
    i64 r = sys::ppoll(&poll, 1, &left, nullptr, kernel::kSigsetBytes);
    if (r != -kernel::EINTR) return r >= 1;
  }
}

}  // namespace

i64 write_all(i64 fd, const void* bytes, i64 count) {
  const u8* p = (const u8*)bytes;
  i64 done = 0;
  while (done < count) {
    i64 r = sys::write(fd, p + done, count - done);
    if (r == -kernel::EINTR) continue;
    // A non-blocking descriptor that is full: wait for room.
    if (r == -kernel::EAGAIN && wait_writable(fd)) continue;
    if (r <= 0) {
      state.last_error = r < 0 ? -r : kernel::EIO;
      return 0;
    }
    done += r;
  }
  return 1;
}

i64 read_exact(i64 fd, void* buf, i64 count) {
  u8* p = (u8*)buf;
  i64 done = 0;
  while (done < count) {
    i64 r = sys::read(fd, p + done, count - done);
    if (r == -kernel::EINTR) continue;
    if (r <= 0) return 0;
    done += r;
  }
  return 1;
}

namespace {

// SIGTERM and SIGINT wait while standard output is written: a stop that
// arrives meanwhile finds the bytes out and the fill accounting for them, so
// its handler (limits/signals.cpp) neither loses nor repeats any.
class StopsHeld {
 public:
  StopsHeld() {
    using namespace kernel;
    const u64 stop = sigbit(SIGTERM) | sigbit(SIGINT);
    sys::rt_sigprocmask(SIG_BLOCK, &stop, &old_, kSigsetBytes);
  }
  ~StopsHeld() { sys::rt_sigprocmask(kernel::SIG_SETMASK, &old_, nullptr, kernel::kSigsetBytes); }

 private:
  u64 old_ = 0;
};

}  // namespace

i64 write_stdout(const u8* bytes, i64 n) {
  if (n > kStdoutCapacity - state.stdout_fill && flush_stdout() != 1) return 0;
  if (n >= kStdoutCapacity) {
    StopsHeld held;
    return write_all(1, bytes, n);
  }
  __builtin_memcpy(state.stdout_buf + state.stdout_fill, bytes, (usize)n);
  // The bytes are in place before the fill counts them.
  __atomic_signal_fence(__ATOMIC_SEQ_CST);
  state.stdout_fill += n;
  return 1;
}

i64 flush_stdout() {
  if (state.stdout_fill == 0) return 1;
  StopsHeld held;
  i64 n = state.stdout_fill;
  state.stdout_fill = 0;
  return write_all(1, state.stdout_buf, n);
}

i64 write_stderr(const void* bytes, i64 count) { return write_all(2, bytes, count); }

u8* reserve(i64 size) {
  using namespace kernel;
  i64 r = sys::mmap(nullptr, size, PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (r < 0 && r > -4096) exit(125);
  return (u8*)r;
}

void message_exit(const char* msg, i64 len, i64 status) {
  write_stderr(msg, len);
  exit(status);
}

}  // namespace io
}  // namespace zevo
