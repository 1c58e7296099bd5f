#include "runtime/base/io.h"

#include "runtime/arch/arch.h"
#include "runtime/base/listeners.h"
#include "runtime/base/sys.h"

namespace zevo {

ZEVO_STATE io::State io::state{};

namespace io {

void exit(i64 status) {
  // A run that fails before serving anyone lets go of the connections that
  // started it (runtime/base/listeners.h).
  if (status != 0) listeners::drain();
  sys::exit_group(status);
}

namespace {

using namespace kernel;

// At the end of a run a write takes at most this much after poll reported
// room: a pipe takes PIPE_BUF bytes whole then, so the write cannot block.
constexpr i64 kPiece = 4096;

i64 now_ns() {
  TimeSpec t{0, 0};
  sys::clock_gettime(CLOCK_MONOTONIC, &t);
  return t.sec * 1'000'000'000ll + t.nsec;
}

// Waits until fd takes more bytes, for at most limit_ns, and never past the
// end-of-run deadline. False when the time ran out.
bool wait_room(i64 fd, i64 limit_ns) {
  i64 until = now_ns() + limit_ns;
  if (state.deadline_ns != 0 && state.deadline_ns < until) until = state.deadline_ns;
  for (;;) {
    const i64 rest = until - now_ns();
    if (rest <= 0) return false;
    PollFd p{(i32)fd, POLLOUT, 0};
    TimeSpec left{rest / 1'000'000'000ll, rest % 1'000'000'000ll};
    const i64 r = sys::ppoll(&p, 1, &left, nullptr, kSigsetBytes);
    if (r >= 1) return true;
    if (r != -EINTR) return false;
  }
}

// An ending signal came during a write: carried out now, with the ending
// signals blocked as in its handler.
ZEVO_NORETURN void carry_out_ending() {
  const int signo = state.ending;
  sys::rt_sigprocmask(SIG_BLOCK, &kEndingSignals, nullptr, kSigsetBytes);
  state.ending = 0;
  if (EndAction act = state.end_action[signo]) act(signo, nullptr, nullptr);
  exit(128 + signo);  // an ending signal without an action: its default end
}

// One write step: the end-of-run form waits for room and writes a piece;
// the cancellable form writes as much as the call takes.
i64 step(i64 fd, const u8* p, i64 n) {
  if (state.deadline_ns != 0) {
    if (!wait_room(fd, state.deadline_ns - now_ns())) return -EAGAIN;
    return sys::write(fd, p, n < kPiece ? n : kPiece);
  }
  if (fd != 1 && fd != 2) return sys::write(fd, p, n);
  state.in_write = true;
  __atomic_signal_fence(__ATOMIC_SEQ_CST);
  return arch::zevo_write_cp(&state.ending, fd, p, n);
}

// Writes bytes[*done..count) to fd, moving *done as bytes go out.
i64 write_from(i64 fd, const u8* bytes, i64 count, i64* done) {
  while (*done < count) {
    const i64 r = step(fd, bytes + *done, count - *done);
    if (r > 0) *done += r;
    __atomic_signal_fence(__ATOMIC_SEQ_CST);
    state.in_write = false;
    __atomic_signal_fence(__ATOMIC_SEQ_CST);
    if (state.ending != 0) carry_out_ending();
    if (r > 0 || r == -EINTR) continue;
    // A non-blocking descriptor that is full: wait for room.
    if (r == -EAGAIN && state.deadline_ns == 0 && wait_room(fd, kWriteStallMs * 1'000'000ll))
      continue;
    state.last_error = r < 0 ? -r : EIO;
    return 0;
  }
  return 1;
}

// The standard-output write in progress, for the end of a run to finish.
i64 write_out(const u8* bytes, i64 n) {
  state.out_len = n;
  state.out_done = 0;
  __atomic_signal_fence(__ATOMIC_SEQ_CST);
  state.out = bytes;
  const i64 ok = write_from(1, bytes, n, &state.out_done);
  if (bytes == state.stdout_buf) state.stdout_fill = 0;
  __atomic_signal_fence(__ATOMIC_SEQ_CST);
  state.out = nullptr;
  return ok;
}

}  // namespace

i64 write_all(i64 fd, const void* bytes, i64 count) {
  i64 done = 0;
  return write_from(fd, (const u8*)bytes, count, &done);
}

i64 read_exact(i64 fd, void* buf, i64 count) {
  u8* p = (u8*)buf;
  i64 done = 0;
  while (done < count) {
    i64 r = sys::read(fd, p + done, count - done);
    if (r == -EINTR) continue;
    if (r <= 0) return 0;
    done += r;
  }
  return 1;
}

i64 write_stdout(const u8* bytes, i64 n) {
  if (n > kStdoutCapacity - state.stdout_fill && flush_stdout() != 1) return 0;
  if (n >= kStdoutCapacity) return write_out(bytes, n);
  __builtin_memcpy(state.stdout_buf + state.stdout_fill, bytes, (usize)n);
  // The bytes are in place before the fill counts them.
  __atomic_signal_fence(__ATOMIC_SEQ_CST);
  state.stdout_fill += n;
  return 1;
}

i64 flush_stdout() {
  if (state.stdout_fill == 0) return 1;
  return write_out(state.stdout_buf, state.stdout_fill);
}

i64 write_stderr(const void* bytes, i64 count) { return write_all(2, bytes, count); }

bool defer_ending(int signo, void* context) {
  if (!state.in_write) return false;
  state.ending = signo;
  if (context != nullptr) arch::cancel_write(context);
  return true;
}

void limit_writes(i64 ms) { state.deadline_ns = now_ns() + ms * 1'000'000ll; }

void finish_within(i64 ms) {
  limit_writes(ms);
  // The write in progress first: the buffer, or a payload going straight out
  // (the buffer was flushed before it, and is empty).
  if (const u8* out = state.out) {
    write_from(1, out, state.out_len, &state.out_done);
    if (out == state.stdout_buf) state.stdout_fill = 0;
    state.out = nullptr;
  }
  flush_stdout();
}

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
