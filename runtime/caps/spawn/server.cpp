// The spawn server: a second process forked at start-up, before the runtime
// process confines itself. It reads request frames from the request pipe and
// answers each with one reply frame, starting the granted program in a child
// with its standard input at end of file, its standard output captured under
// a size budget, its standard error forwarded under another, and a time
// budget.
//
// No process a spawn starts outlives the spawn. The server is a child
// subreaper, so a descendant that loses its parent (a background job, a
// double fork, a new session or process group) becomes the server's own
// child; each program leads its own process group; and every spawn ends
// (normal end, time-out, output overrun, exec failure) with the group killed
// and then every child the server still has killed and reaped, round after
// round, until none is left. While a spawn runs the server watches the
// request pipe too: when the runtime process is gone, the spawn ends the same
// way and the server exits.
#include "runtime/caps/spawn/server.h"

#include "runtime/base/io.h"
#include "runtime/base/kernel.h"
#include "runtime/base/scratch.h"
#include "runtime/base/sys.h"
#include "runtime/base/text.h"
#include "runtime/caps/spawn/request.h"

namespace zevo::spawn {
namespace {

using namespace kernel;
constexpr i64 kBudgetNs = 10'000'000'000ll;
constexpr i64 kExitPollNs = 10'000'000ll;
// Rounds of killing and reaping at the end of a spawn, with a pause between
// rounds for the killed processes to end: a chain of processes loses one
// generation per round.
constexpr i64 kSweepRounds = 2000;
constexpr i64 kSweepPauseNs = 1'000'000ll;
constexpr i64 kMaxChildren = 2048;  // process ids killed per round

// The server's work area (its own copy of the byte scratch buffer): the
// request, the argument bytes, the two pointer lists and the reply, whose
// output window sits right after room for the answer head; then the kept
// standard error, a chunk for the dropped rest, the children list and its
// process ids.
constexpr i64 kOffRequest = 0;
constexpr i64 kOffArgs = kOffRequest + kMaxRequest;
constexpr i64 kOffArgList = kOffArgs + kMaxArgBlock;
constexpr i64 kOffEnvList = kOffArgList + 8 * (kMaxSeparators + 2);
constexpr i64 kOffReply = kOffEnvList + 8 * (kMaxEnvEntries + 1);
constexpr i64 kOffWindow = kOffReply + 16;
constexpr i64 kOffErrors = kOffWindow + kOutputWindow;
constexpr i64 kOffDrop = kOffErrors + kErrorBudget;
constexpr i64 kDropBytes = 64 * kKiB;
constexpr i64 kOffChildren = kOffDrop + kDropBytes;
constexpr i64 kChildrenBytes = 16 * kKiB;
constexpr i64 kOffPids = kOffChildren + kChildrenBytes;
static_assert(kOffPids + 8 * kMaxChildren <= scratch::kByteBytes);
static_assert(kMaxAnswerHead <= 16);

u8* area() { return byte_scratch(); }

// What the server keeps for its whole life.
struct Server {
  i64 request_fd;
  i64 reply_fd;
  const ServerGrants* grants;
  bool subreaper;         // orphaned descendants come to the server
  SigAction pipe_action;  // SIGPIPE's action as the server found it
  char children[64];      // /proc/<pid>/task/<pid>/children of the server
};

// One spawn in progress.
struct Run {
  i64 pid;     // the program, leader of its own process group
  i64 out_fd;  // read ends of its output and error pipes; -1 once closed
  i64 err_fd;
  i64 total;  // output bytes in the window
  i64 kept;   // error bytes kept for forwarding
  i64 deadline;
  bool orphaned;  // the runtime process is gone
};

i64 now_ns() {
  TimeSpec ts{0, 0};
  sys::clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.sec * 1'000'000'000ll + ts.nsec;
}

TimeSpec span(i64 ns) { return {ns / 1'000'000'000ll, ns % 1'000'000'000ll}; }

void pause(i64 ns) {
  TimeSpec ts = span(ns);
  sys::ppoll(nullptr, 0, &ts, nullptr, kSigsetBytes);
}

void reply(const Server& s, const u8* frame, i64 n) { io::write_all(s.reply_fd, frame, n); }

void refuse(const Server& s, i64 code) {
  u8* buf = area() + kOffReply;
  reply(s, buf, refusal_frame(buf, code));
}

void close_fds(const i32* fds, i64 n) {
  for (i64 i = 0; i < n; i++) sys::close(fds[i]);
}

void close_fd(i64* fd) {
  if (*fd >= 0) sys::close(*fd);
  *fd = -1;
}

// In the child: its own process group, redirections, isolation, directory,
// exec. Never returns; a failed step reports its stage on the status pipe and
// exits with 127.
ZEVO_NORETURN void child(const Server& s, const i64* fds, const char* path, const char* const* argv,
                         const char* const* envp) {
  sys::setpgid(0, 0);
  sys::rt_sigaction(SIGPIPE, &s.pipe_action, nullptr, kSigsetBytes);
  i64 stage = kStageRedirect, err = 1;
  if (sys::dup3(fds[0], 0, 0) >= 0 && sys::dup3(fds[1], 1, 0) >= 0 &&
      sys::dup3(fds[2], 2, 0) >= 0) {
    stage = kStageCloexec;
    if (sys::close_range(3, 4294967295ll, CLOSE_RANGE_CLOEXEC) >= 0) {
      stage = kStageNoNewPrivs;
      if (sys::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) >= 0) {
        stage = kStageChdir;
        const i64 root = s.grants->first_root_fd;
        if (root < 0 || sys::fchdir(root) >= 0) {
          stage = kStageExec;
          err = -sys::execve(path, argv, envp);
        }
      }
    }
  }
  u8 record[8];
  put_le64(record, exec_record(stage, err));
  sys::write(fds[3], record, 8);
  sys::exit_group(127);
}

// Reads what the error pipe holds: kept up to the budget, the rest dropped.
// Closes the pipe at end of file.
void take_errors(Run& r) {
  const i64 room = kErrorBudget - r.kept;
  u8* dst = room > 0 ? area() + kOffErrors + r.kept : area() + kOffDrop;
  i64 n = sys::read(r.err_fd, dst, room > 0 ? room : kDropBytes);
  if (n == -EINTR || n == -EAGAIN) return;
  if (n <= 0) return close_fd(&r.err_fd);
  if (room > 0) r.kept += n;
}

enum class Event { kOutput, kTime, kOrphaned };

// Waits until output is ready to read, the time `until` has come or the
// runtime process is gone, taking error output meanwhile. Without the
// output pipe only the time and the runtime end the wait.
Event next(const Server& s, Run& r, i64 until) {
  for (;;) {
    const i64 left = until - now_ns();
    if (left <= 0) return Event::kTime;
    PollFd p[3] = {{(i32)s.request_fd, POLLIN, 0}, {-1, POLLIN, 0}, {-1, POLLIN, 0}};
    if (r.out_fd >= 0) p[1].fd = (i32)r.out_fd;
    if (r.err_fd >= 0) p[2].fd = (i32)r.err_fd;
    TimeSpec ts = span(left);
    i64 k = sys::ppoll(p, 3, &ts, nullptr, kSigsetBytes);
    if (k == -EINTR || k == 0) continue;
    if (k < 0) return Event::kTime;
    // The runtime writes nothing while it waits for the reply: any event on
    // the request pipe is its end.
    if (p[0].revents != 0) {
      r.orphaned = true;
      return Event::kOrphaned;
    }
    if (p[2].revents != 0) take_errors(r);
    if (p[1].revents != 0) return Event::kOutput;
  }
}

enum class Collected { kEnd, kTimeout, kOverrun, kOrphaned };

// Reads the output pipe into the window until end of file, the deadline,
// more than the budget, or the end of the runtime process.
Collected collect(const Server& s, Run& r) {
  u8* window = area() + kOffWindow;
  for (;;) {
    Event e = next(s, r, r.deadline);
    if (e == Event::kOrphaned) return Collected::kOrphaned;
    if (e == Event::kTime) return Collected::kTimeout;
    i64 n = sys::read(r.out_fd, window + r.total, kOutputWindow - r.total);
    if (n == -EINTR) continue;
    if (n <= 0) {
      close_fd(&r.out_fd);
      return Collected::kEnd;
    }
    if (r.total + n > kOutputBudget) return Collected::kOverrun;
    r.total += n;
  }
}

// Looks for the program's end every 10 ms up to the deadline, without
// reaping it: until it is reaped its process group cannot go away, so
// killing the group afterwards reaches no one else.
Collected wait_exit(const Server& s, Run& r) {
  for (;;) {
    SigInfo info{};
    i64 w = sys::waitid(P_PID, r.pid, &info, WEXITED | WNOHANG | WNOWAIT);
    if (w == -EINTR) continue;
    if (w < 0) return Collected::kTimeout;
    if (info.child.pid == r.pid) return Collected::kEnd;
    const i64 now = now_ns();
    if (now >= r.deadline) return Collected::kTimeout;
    i64 tick = now + kExitPollNs;
    if (next(s, r, tick < r.deadline ? tick : r.deadline) == Event::kOrphaned)
      return Collected::kOrphaned;
  }
}

// SIGKILL to every child the server has now, as the kernel lists them.
void kill_children(const Server& s) {
  i64 fd = sys::openat(AT_FDCWD, s.children, O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0) return;
  u8* text = area() + kOffChildren;
  i64 n = 0;
  while (n < kChildrenBytes) {
    i64 got = sys::read(fd, text + n, kChildrenBytes - n);
    if (got == -EINTR) continue;
    if (got <= 0) break;
    n += got;
  }
  sys::close(fd);
  i64* pids = (i64*)(area() + kOffPids);
  i64 count = read_pids(text, n, pids, kMaxChildren);
  for (i64 i = 0; i < count; i++) sys::kill(pids[i], SIGKILL);
}

// Kills and reaps the server's children until none is left: the children of
// a killed process become the server's own and go in the next round.
void sweep(const Server& s) {
  for (i64 round = 0; round < kSweepRounds; round++) {
    kill_children(s);
    for (;;) {
      i32 status = 0;
      i64 w = sys::wait4(-1, &status, WNOHANG | WALL, nullptr);
      if (w == -ECHILD) return;
      if (w == -EINTR || w > 0) continue;
      break;
    }
    pause(kSweepPauseNs);
  }
}

// Ends the spawn: kills the program's group while the program is not yet
// reaped, reaps the program (its wait status is returned), then every other
// process that is left. The error output still waiting is taken, and the
// kept part goes to standard error unless the runtime is gone.
i64 finish(const Server& s, Run& r) {
  sys::kill(-r.pid, SIGKILL);
  sys::kill(r.pid, SIGKILL);
  i32 status = 0;
  while (sys::wait4(r.pid, &status, WALL, nullptr) == -EINTR) {
  }
  sweep(s);
  close_fd(&r.out_fd);
  while (r.err_fd >= 0) {
    PollFd p{(i32)r.err_fd, POLLIN, 0};
    TimeSpec zero{0, 0};
    i64 k = sys::ppoll(&p, 1, &zero, nullptr, kSigsetBytes);
    if (k == -EINTR) continue;
    if (k <= 0) break;
    take_errors(r);
  }
  close_fd(&r.err_fd);
  if (!r.orphaned) io::write_all(2, area() + kOffErrors, r.kept);
  return (i64)(u32)status;
}

// Ends the spawn with a refusal, or the server when the runtime is gone.
void end_refused(const Server& s, Run& r, i64 code) {
  finish(s, r);
  if (r.orphaned) sys::exit_group(0);
  refuse(s, code);
}

void start(const Server& s, i64 program, const char* const* argv, const char* const* envp) {
  if (!s.subreaper) return refuse(s, kIsolation);
  i32 fds[8];  // input, output, error and status pipes: read end, write end
  i64 made = 0;
  for (; made < 4; made++)
    if (sys::pipe2(fds + 2 * made, O_CLOEXEC) < 0) break;
  if (made < 4) {
    close_fds(fds, 2 * made);
    return refuse(s, kSetupFailed);
  }
  const i64 pid = sys::fork();
  if (pid < 0) {
    close_fds(fds, 8);
    return refuse(s, kSetupFailed);
  }
  if (pid == 0) {
    const i64 ends[4] = {fds[0], fds[3], fds[5], fds[7]};
    child(s, ends, (const char*)s.grants->programs.programs + program * kProgramSlot, argv, envp);
  }
  // Also here, so that the group exists whichever process runs first.
  sys::setpgid(pid, pid);
  Run r{pid, fds[2], fds[4], 0, 0, now_ns() + kBudgetNs, false};
  close_fds(fds, 2);
  sys::close(fds[3]);
  sys::close(fds[5]);
  sys::close(fds[7]);

  u8 record[8];
  i64 got;
  while ((got = sys::read(fds[6], record, 8)) == -EINTR) {
  }
  sys::close(fds[6]);
  if (got == 8) return end_refused(s, r, stage_refusal(get_le64(record)));

  Collected c = collect(s, r);
  if (c == Collected::kEnd) c = wait_exit(s, r);
  if (c != Collected::kEnd) {
    // Killed before its output pipe closes: the program gets no chance to
    // react to a broken pipe.
    return end_refused(s, r, c == Collected::kOverrun ? kOutputOver : kTimeout);
  }
  const i64 status = finish(s, r);
  u8 head[16];
  i64 h = answer_head(head, exit_code(status), r.total);
  u8* frame = area() + kOffWindow - h;
  for (i64 i = 0; i < h; i++) frame[i] = head[i];
  reply(s, frame, h + r.total);
}

void handle(const Server& s, const u8* req, i64 n) {
  const ServerGrants& g = *s.grants;
  Decision d = check_request(req, n, g.programs);
  if (d.verdict == Verdict::kMalformed) {
    u8* buf = area() + kOffReply;
    return reply(s, buf, malformed_frame(buf));
  }
  if (d.verdict == Verdict::kRefused) return refuse(s, d.code);
  auto** argv = (const char**)(area() + kOffArgList);
  auto** envp = (const char**)(area() + kOffEnvList);
  build_arguments(req, n, area() + kOffArgs, argv);
  build_environment(g.envp, g.env_names, g.env_len, g.env_count, envp);
  start(s, d.program, argv, envp);
}

// The path of the server's children list.
void children_path(char* out) {
  u8 digits[24];
  const i64 k = text::format_unsigned(digits, sys::getpid());
  i64 n = text::append((u8*)out, 0, "/proc/");
  n = text::append((u8*)out, n, (const char*)digits, k);
  n = text::append((u8*)out, n, "/task/");
  n = text::append((u8*)out, n, (const char*)digits, k);
  n = text::append((u8*)out, n, "/children");
  out[n] = 0;
}

}  // namespace

void server_loop(i64 request_fd, i64 reply_fd, const ServerGrants& grants) {
  Server s{};
  s.request_fd = request_fd;
  s.reply_fd = reply_fd;
  s.grants = &grants;
  // A clean signal state whatever the runtime was started with: no blocked
  // signals (the children inherit the empty mask); SIGCHLD back to its
  // default, since an ignored SIGCHLD would reap every child at once and no
  // wait would see its status; SIGPIPE ignored, so that a write to a pipe
  // whose reader is gone fails instead of ending the server, and given back
  // as found to each child.
  const u64 empty = 0;
  sys::rt_sigprocmask(SIG_SETMASK, &empty, nullptr, kSigsetBytes);
  const SigAction default_action{SIG_DFL, 0, 0, 0};
  sys::rt_sigaction(SIGCHLD, &default_action, nullptr, kSigsetBytes);
  const SigAction ignore{SIG_IGN, 0, 0, 0};
  sys::rt_sigaction(SIGPIPE, &ignore, &s.pipe_action, kSigsetBytes);
  // Without the subreaper every spawn is refused: a process that left its
  // parent could not be found again.
  s.subreaper = sys::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) >= 0;
  children_path(s.children);

  u8* req = area() + kOffRequest;
  for (;;) {
    u8 len[4];
    if (io::read_exact(request_fd, len, 4) != 1) sys::exit_group(0);
    u32 n = get_le32(len);
    if (n > kMaxRequest) sys::exit_group(0);
    if (n > 0 && io::read_exact(request_fd, req, n) != 1) sys::exit_group(0);
    handle(s, req, n);
  }
}

}  // namespace zevo::spawn
