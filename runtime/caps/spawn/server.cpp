// The spawn server: a second process forked at start-up, before the runtime
// process confines itself. It reads request frames from the request pipe and
// answers each with one reply frame, starting the granted program in a child
// with its standard input at end of file, its standard output captured under
// a size budget, and a time budget enforced by SIGKILL.
#include "runtime/caps/spawn/server.h"

#include "runtime/base/io.h"
#include "runtime/base/kernel.h"
#include "runtime/base/process.h"
#include "runtime/base/scratch.h"
#include "runtime/base/sys.h"
#include "runtime/caps/spawn/request.h"
#include "runtime/caps/spawn/spawn.h"

namespace zevo::spawn {
namespace {

using namespace kernel;
constexpr i64 kBudgetNs = 10'000'000'000ll;
constexpr i64 kExitPollNs = 10'000'000ll;

// The server's work area (its own copy of the byte scratch buffer): the
// request, the argument bytes, the two pointer lists and the reply, whose
// output window sits right after room for the answer head.
constexpr i64 kOffRequest = 0;
constexpr i64 kOffArgs = kOffRequest + kMaxRequest;
constexpr i64 kOffArgList = kOffArgs + kMaxArgBlock;
constexpr i64 kOffEnvList = kOffArgList + 8 * (kMaxSeparators + 2);
constexpr i64 kOffReply = kOffEnvList + 8 * (kMaxEnvEntries + 1);
constexpr i64 kOffWindow = kOffReply + 16;
static_assert(kOffWindow + kOutputWindow <= scratch::kByteBytes);
static_assert(kMaxAnswerHead <= 16);

u8* area() { return byte_scratch(); }

i64 now_ns() {
  TimeSpec ts{0, 0};
  sys::clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.sec * 1'000'000'000ll + ts.nsec;
}

TimeSpec span(i64 ns) { return {ns / 1'000'000'000ll, ns % 1'000'000'000ll}; }

void reply(i64 fd, const u8* frame, i64 n) { io::write_all(fd, frame, n); }

void refuse(i64 fd, i64 code) {
  u8* buf = area() + kOffReply;
  reply(fd, buf, refusal_frame(buf, code));
}

void close_fds(const i32* fds, i64 n) {
  for (i64 i = 0; i < n; i++) sys::close(fds[i]);
}

// Blocking wait, repeated when interrupted.
void reap(i64 pid) {
  i32 status = 0;
  while (sys::wait4(pid, &status, 0, nullptr) == -EINTR) {
  }
}

void kill_and_reap(i64 pid) {
  sys::kill(pid, SIGKILL);
  reap(pid);
}

// In the child: redirect, isolate, change directory, exec. Never returns; a
// failed step reports its stage on the status pipe and exits with 127.
ZEVO_NORETURN void child(i64 in_r, i64 out_w, i64 status_w, const char* path,
                         const char* const* argv, const char* const* envp) {
  i64 stage = kStageRedirect, err = 1;
  if (sys::dup3(in_r, 0, 0) >= 0 && sys::dup3(out_w, 1, 0) >= 0) {
    stage = kStageCloexec;
    if (sys::close_range(3, 4294967295ll, CLOSE_RANGE_CLOEXEC) >= 0) {
      stage = kStageNoNewPrivs;
      if (sys::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) >= 0) {
        stage = kStageChdir;
        if (state.first_root_fd < 0 || sys::fchdir(state.first_root_fd) >= 0) {
          stage = kStageExec;
          err = -sys::execve(path, argv, envp);
        }
      }
    }
  }
  u8 record[8];
  put_le64(record, exec_record(stage, err));
  sys::write(status_w, record, 8);
  sys::exit_group(127);
}

enum class Collected { kEnd, kTimeout, kOverrun };

// Reads the output pipe into the window until end of file, the deadline or
// more than the budget.
Collected collect(i64 fd, i64 deadline, i64* total) {
  u8* window = area() + kOffWindow;
  *total = 0;
  for (;;) {
    i64 left = deadline - now_ns();
    if (left <= 0) return Collected::kTimeout;
    PollFd p{(i32)fd, POLLIN, 0};
    TimeSpec ts = span(left);
    i64 r = sys::ppoll(&p, 1, &ts, nullptr, kSigsetBytes);
    if (r == -EINTR || r == 0) continue;
    if (r < 0) return Collected::kTimeout;
    r = sys::read(fd, window + *total, kOutputWindow - *total);
    if (r == -EINTR) continue;
    if (r <= 0) return Collected::kEnd;
    if (*total + r > kOutputBudget) return Collected::kOverrun;
    *total += r;
  }
}

// Polls for the child's exit every 10 ms up to the deadline; the wait
// status, or -1 when the wait fails or the deadline passes.
i64 wait_exit(i64 pid, i64 deadline) {
  for (;;) {
    i32 status = 0;
    i64 r = sys::wait4(pid, &status, WNOHANG, nullptr);
    if (r == pid) return (i64)(u32)status;
    if (r == -EINTR) continue;
    if (r < 0) return -1;
    i64 left = deadline - now_ns();
    if (left <= 0) return -1;
    TimeSpec ts = span(left < kExitPollNs ? left : kExitPollNs);
    sys::ppoll(nullptr, 0, &ts, nullptr, kSigsetBytes);
  }
}

void start(i64 reply_fd, i64 program, const char* const* argv, const char* const* envp) {
  i32 fds[6];  // input read/write, output read/write, status read/write
  i64 made = 0;
  for (; made < 3; made++)
    if (sys::pipe2(fds + 2 * made, O_CLOEXEC) < 0) break;
  if (made < 3) {
    close_fds(fds, 2 * made);
    return refuse(reply_fd, kSetupFailed);
  }
  const i64 in_r = fds[0], in_w = fds[1], out_r = fds[2], out_w = fds[3], st_r = fds[4],
            st_w = fds[5];
  const i64 deadline = now_ns() + kBudgetNs;
  const i64 pid = sys::fork();
  if (pid < 0) {
    close_fds(fds, 6);
    return refuse(reply_fd, kSetupFailed);
  }
  if (pid == 0) {
    const char* path = (const char*)state.programs + program * kProgramSlot;
    child(in_r, out_w, st_w, path, argv, envp);
  }
  sys::close(in_r);
  sys::close(in_w);
  sys::close(out_w);
  sys::close(st_w);

  u8 record[8];
  i64 got;
  while ((got = sys::read(st_r, record, 8)) == -EINTR) {
  }
  sys::close(st_r);
  if (got == 8) {
    reap(pid);
    sys::close(out_r);
    return refuse(reply_fd, stage_refusal(get_le64(record)));
  }

  i64 total = 0;
  Collected c = collect(out_r, deadline, &total);
  if (c != Collected::kEnd) {
    // Killed before its output pipe closes: the program gets no chance to
    // react to a broken pipe.
    sys::kill(pid, SIGKILL);
    sys::close(out_r);
    reap(pid);
    return refuse(reply_fd, c == Collected::kOverrun ? kOutputOver : kTimeout);
  }
  sys::close(out_r);
  i64 status = wait_exit(pid, deadline);
  if (status < 0) {
    kill_and_reap(pid);
    return refuse(reply_fd, kTimeout);
  }
  u8 head[16];
  i64 h = answer_head(head, exit_code(status), total);
  u8* frame = area() + kOffWindow - h;
  for (i64 i = 0; i < h; i++) frame[i] = head[i];
  reply(reply_fd, frame, h + total);
}

void handle(const u8* req, i64 n, i64 reply_fd) {
  const State& g = state;
  Grants grants{g.programs, g.program_len, g.program_count, g.path_lookup};
  Decision d = check_request(req, n, grants);
  if (d.verdict == Verdict::kMalformed) {
    u8* buf = area() + kOffReply;
    return reply(reply_fd, buf, malformed_frame(buf));
  }
  if (d.verdict == Verdict::kRefused) return refuse(reply_fd, d.code);
  auto** argv = (const char**)(area() + kOffArgList);
  auto** envp = (const char**)(area() + kOffEnvList);
  build_arguments(req, n, area() + kOffArgs, argv);
  build_environment(process::state.envp, g.env_names, g.env_len, g.env_count, envp);
  start(reply_fd, d.program, argv, envp);
}

}  // namespace

void server_loop(i64 request_fd, i64 reply_fd) {
  // SIGCHLD back to its default: an ignored SIGCHLD inherited from whoever
  // started the runtime would reap every child at once, so no wait would
  // ever see its exit status.
  const SigAction default_action{SIG_DFL, 0, 0, 0};
  sys::rt_sigaction(SIGCHLD, &default_action, nullptr, kSigsetBytes);
  u8* req = area() + kOffRequest;
  for (;;) {
    u8 len[4];
    if (io::read_exact(request_fd, len, 4) != 1) sys::exit_group(0);
    u32 n = get_le32(len);
    if (n > kMaxRequest) sys::exit_group(0);
    if (n > 0 && io::read_exact(request_fd, req, n) != 1) sys::exit_group(0);
    handle(req, n, reply_fd);
  }
}

}  // namespace zevo::spawn
