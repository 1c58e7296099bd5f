// The spawn server: a second process forked at start-up, before the runtime
// process confines itself. It reads request frames from the request pipe and
// answers each with one reply frame, starting the granted program in a child
// with its standard input at end of file, its standard output captured under
// a size budget, its standard error forwarded under another, and a time
// budget. A spawn ends when the program has ended and its output pipe is at
// end of file, when the time budget runs out, when the output overruns, when
// the exec fails, or when the runtime process is gone (the server watches the
// request pipe while a spawn runs: then the spawn ends and the server exits).
//
// No process a spawn starts outlives it, whatever the program does: not a
// background job, a double fork, a new session or process group, and not a
// program that tries to kill the server. How the tree is held is decided once,
// at the server's start, by what the kernel allows:
//
// 1. A PID namespace per spawn. The server's child is a reaper, process 1 of a
//    new namespace, which starts the program below itself, reaps whatever ends
//    in the namespace and passes the program's wait status back. The spawn
//    ends with SIGKILL to the reaper: when a namespace's first process ends
//    the kernel kills every other process in it, and the server's wait for the
//    reaper returns only once the namespace is empty, with no list to read and
//    no rounds. No process can leave its PID namespace. Inside it the server
//    and the runtime process have no process id, so nothing there can signal
//    or trace them by number, and the kernel drops every signal sent to the
//    reaper from inside. As root the namespace is made directly; otherwise the
//    server first enters a user namespace of its own, with its user and group
//    mapped onto themselves, in which it may make PID namespaces. Under the
//    user-mode emulator, which refuses namespace flags on a fork, the server
//    unshares a PID namespace, forks the reaper into it and goes back to its
//    own with setns (root only).
// 2. Where no namespace can be made (systemd's RestrictNamespaces=, containers,
//    unprivileged user namespaces switched off): the server as child subreaper,
//    so that every descendant that loses its parent becomes the server's own
//    child, and each spawn ends with the program's process group killed and
//    then every child the kernel lists in /proc/<pid>/task/<pid>/children
//    killed and reaped, round after round, until the server has no child
//    left. Only when, at start, that list read back a probe child (it exists,
//    can be read, and counts in the server's own process ids) and the kernel
//    scopes signals with Landlock (ABI 6): each program, before exec, enters a
//    Landlock domain scoped for signals, so that neither it nor any of its
//    descendants can signal, nor trace, the server or the runtime process. A
//    spawn whose children cannot be listed, or whose tree is still growing
//    after the last round, ends in spawn/isolation-unavailable, never in a
//    reply that the program ran.
// 3. Otherwise every spawn is refused with spawn/isolation-unavailable.
//
// The server makes itself undumpable (after any user-namespace maps, which it
// could not write afterwards), so that a program of the same user cannot read
// or write its memory or descriptors through /proc; spawn.cpp does the same
// for the runtime process.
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
// Rounds of killing and reaping at the end of a spawn without a namespace,
// with a pause between rounds for the killed processes to end: a chain of
// processes loses one generation per round.
constexpr i64 kSweepRounds = 2000;
constexpr i64 kSweepPauseNs = 1'000'000ll;
constexpr i64 kMaxChildren = 2048;  // process ids killed per round
constexpr i64 kScopeVersion = 6;    // the Landlock ABI that scopes signals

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

enum class Containment { kNone, kNamespace, kSubreaper };

// What the server keeps for its whole life.
struct Server {
  i64 request_fd;
  i64 reply_fd;
  const ServerGrants* grants;
  SigAction pipe_action;  // SIGPIPE's action as the server found it
  Containment containment;
  // A PID namespace per spawn: by unshare and setns back (self_pidfd, the
  // server's own) instead of one clone.
  bool by_unshare;
  i64 self_pidfd;
  bool stranded;  // setns back failed: the server's children would land in a dead namespace
  // Without namespaces: the server's children list, opened and proven at
  // start, and the Landlock ruleset each program enters (signals scoped).
  i64 children_fd;
  i64 scope_fd;
};

// One spawn in progress.
struct Run {
  i64 pid;     // the reaper (namespace) or the program, leader of its own process group
  i64 out_fd;  // read ends of its output and error pipes; -1 once closed
  i64 err_fd;
  // Readable once the program has ended: the reaper's status pipe, or a
  // process descriptor of the program; -1 once closed.
  i64 end_fd;
  i64 total;  // output bytes in the window
  i64 kept;   // error bytes kept for forwarding
  i64 deadline;
  i64 status;     // the program's wait status as the reaper passed it on; -1: not known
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

void reap(i64 pid, i32* status) {
  while (sys::wait4(pid, status, WALL, nullptr) == -EINTR) {
  }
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

// ---- the program -----------------------------------------------------------

// In the program's process: its own process group, redirections, isolation,
// directory, exec. Never returns; a failed step reports its stage on the
// status pipe (fds[3]) and exits with 127.
ZEVO_NORETURN void child(const Server& s, const i64* fds, const char* path, const char* const* argv,
                         const char* const* envp) {
  // Its own group: a kill(0, ...) of the program reaches its group, never the
  // runtime's.
  sys::setpgid(0, 0);
  sys::rt_sigaction(SIGPIPE, &s.pipe_action, nullptr, kSigsetBytes);
  i64 stage = kStageRedirect, err = 1;
  if (sys::dup3(fds[0], 0, 0) >= 0 && sys::dup3(fds[1], 1, 0) >= 0 &&
      sys::dup3(fds[2], 2, 0) >= 0) {
    stage = kStageCloexec;
    if (sys::close_range(3, 4294967295ll, CLOSE_RANGE_CLOEXEC) >= 0) {
      stage = kStageNoNewPrivs;
      if (sys::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) >= 0) {
        stage = kStageScope;
        if (s.scope_fd < 0 || sys::landlock_restrict_self(s.scope_fd, 0) >= 0) {
          stage = kStageChdir;
          const i64 root = s.grants->first_root_fd;
          if (root < 0 || sys::fchdir(root) >= 0) {
            stage = kStageExec;
            err = -sys::execve(path, argv, envp);
          }
        }
      }
    }
  }
  u8 record[8];
  put_le64(record, exec_record(stage, err));
  sys::write(fds[3], record, 8);
  sys::exit_group(127);
}

// Process 1 of a spawn's PID namespace. fds are the spawn's pipes (input,
// output, error, exec status, end: read end, write end). Starts the program,
// reaps every process of the namespace that ends, writes the program's wait
// status (4 bytes) on the end pipe, and exits once it has no child left;
// the server's SIGKILL ends it sooner. Either way its end ends every process
// in the namespace.
ZEVO_NORETURN void reaper(const Server& s, const i32* fds, const char* path,
                          const char* const* argv, const char* const* envp) {
  const i64 end = fds[9];
  sys::close(fds[1]);
  sys::close(fds[2]);
  sys::close(fds[4]);
  sys::close(fds[6]);
  sys::close(fds[8]);
  // Killed with the server, should the server end before the spawn does; and
  // when it has already gone (no reader left on the end pipe), nothing starts.
  sys::prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
  PollFd gone{(i32)end, 0, 0};
  TimeSpec zero{0, 0};
  if (sys::ppoll(&gone, 1, &zero, nullptr, kSigsetBytes) > 0 && (gone.revents & POLLERR) != 0)
    sys::exit_group(0);

  const i64 ends[4] = {fds[0], fds[3], fds[5], fds[7]};
  const i64 program = sys::fork();
  if (program == 0) child(s, ends, path, argv, envp);
  if (program < 0) {
    u8 record[8];
    put_le64(record, exec_record(kStageFork, -program));
    sys::write(fds[7], record, 8);
    sys::exit_group(0);
  }
  // Only the end pipe stays: the server sees the exec and the end of the
  // output as the program's own.
  if (end > 3) sys::close_range(3, end - 1, 0);
  sys::close_range(end + 1, 4294967295ll, 0);
  for (;;) {
    i32 status = 0;
    const i64 w = sys::wait4(-1, &status, WALL, nullptr);
    if (w == program) {
      u8 record[4];
      put_le32(record, (u32)status);
      sys::write(end, record, 4);
    } else if (w == -ECHILD) {
      sys::exit_group(0);
    }
  }
}

// A child that is process 1 of a new PID namespace: 0 in the child, its
// process id in the server, -errno when it cannot be made.
i64 fork_in_namespace(Server& s) {
  if (!s.by_unshare) return sys::fork_into(CLONE_NEWPID);
  if (i64 e = sys::unshare(CLONE_NEWPID); e < 0) return e;
  const i64 pid = sys::fork();
  if (pid == 0) return 0;
  // Back to the server's own namespace for its next children.
  if (i64 e = sys::setns(s.self_pidfd, CLONE_NEWPID); e < 0) {
    // Every later child would land in this spawn's namespace, which ends with
    // it: no spawn can be started any more.
    s.stranded = true;
    if (pid > 0) {
      i32 status = 0;
      sys::kill(pid, SIGKILL);
      reap(pid, &status);
    }
    return e;
  }
  return pid;
}

// ---- the spawn's end -----------------------------------------------------------

// Reads the server's children list (process ids in the server's own
// numbering) into pids; -1 when it cannot be read.
i64 list_children(const Server& s, i64* pids) {
  u8* text = area() + kOffChildren;
  i64 n = 0;
  while (n < kChildrenBytes) {
    i64 got = sys::pread64(s.children_fd, text + n, kChildrenBytes - n, n);
    if (got == -EINTR) continue;
    if (got < 0) return -1;
    if (got == 0) break;
    n += got;
  }
  return read_pids(text, n, pids, kMaxChildren);
}

// Kills and reaps the server's children until none is left: the children of
// a killed process become the server's own and go in the next round. True
// only once the server has no child at all (the whole tree is gone, since
// every descendant that loses its parent comes to the server); false when
// the list cannot be read while children are left, or after the last round.
bool sweep(const Server& s) {
  i64* pids = (i64*)(area() + kOffPids);
  for (i64 round = 0; round < kSweepRounds; round++) {
    for (;;) {
      i32 status = 0;
      i64 w = sys::wait4(-1, &status, WNOHANG | WALL, nullptr);
      if (w == -ECHILD) return true;
      if (w == -EINTR || w > 0) continue;
      break;
    }
    const i64 count = list_children(s, pids);
    if (count < 0) return false;
    for (i64 i = 0; i < count; i++) sys::kill(pids[i], SIGKILL);
    pause(kSweepPauseNs);
  }
  return false;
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

struct Ending {
  i64 status;      // the program's wait status
  bool contained;  // every process of the spawn is gone
};

// Ends the spawn: every process it started is killed and reaped, the
// program's wait status kept. In a namespace, SIGKILL to the reaper ends them
// all and its reaping waits for the last; without, the program's group goes
// while the program is not yet reaped (so the group cannot have gone away and
// the kill reaches no one else), then the program, then the sweep. The error
// output still waiting is taken, and the kept part goes to standard error
// unless the runtime is gone.
Ending finish(const Server& s, Run& r) {
  i32 status = 0;
  bool contained = true;
  if (s.containment == Containment::kNamespace) {
    sys::kill(r.pid, SIGKILL);
    reap(r.pid, &status);
    // Without the reaper's word (it was killed first) the program ended with it.
    if (r.status >= 0) status = (i32)r.status;
  } else {
    sys::kill(-r.pid, SIGKILL);
    sys::kill(r.pid, SIGKILL);
    reap(r.pid, &status);
    contained = sweep(s);
  }
  close_fd(&r.end_fd);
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
  return {(i64)(u32)status, contained};
}

// Ends the spawn with a refusal (spawn/isolation-unavailable instead when
// not everything it started could be ended), or the server when the runtime
// is gone.
void end_refused(const Server& s, Run& r, i64 code) {
  const Ending e = finish(s, r);
  if (r.orphaned) sys::exit_group(0);
  refuse(s, e.contained ? code : kIsolation);
}

// ---- waiting -----------------------------------------------------------------------

enum class Event { kOutput, kTime, kOrphaned, kEnded };

// Waits until output is ready to read, the time `until` has come, the
// runtime process is gone or (when watching the end) the program has ended,
// taking error output meanwhile. Without the output pipe only the other
// events end the wait.
Event next(const Server& s, Run& r, i64 until, bool watch_end) {
  for (;;) {
    const i64 left = until - now_ns();
    if (left <= 0) return Event::kTime;
    PollFd p[4] = {
        {(i32)s.request_fd, POLLIN, 0}, {-1, POLLIN, 0}, {-1, POLLIN, 0}, {-1, POLLIN, 0}};
    if (r.out_fd >= 0) p[1].fd = (i32)r.out_fd;
    if (r.err_fd >= 0) p[2].fd = (i32)r.err_fd;
    if (watch_end && r.end_fd >= 0) p[3].fd = (i32)r.end_fd;
    TimeSpec ts = span(left);
    i64 k = sys::ppoll(p, 4, &ts, nullptr, kSigsetBytes);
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
    if (p[3].revents != 0) return Event::kEnded;
  }
}

enum class Collected { kEnd, kTimeout, kOverrun, kOrphaned };

// Reads the output pipe into the window until end of file, the deadline,
// more than the budget, or the end of the runtime process. (The program's
// own end does not end this: a process it left holding the pipe keeps the
// spawn going, up to the deadline.)
Collected collect(const Server& s, Run& r) {
  u8* window = area() + kOffWindow;
  for (;;) {
    Event e = next(s, r, r.deadline, false);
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

// Waits for the program's end up to the deadline. In a namespace the reaper
// writes its wait status (nothing when the reaper itself was killed); without,
// the process descriptor turns readable and the program stays unreaped.
Collected wait_exit(const Server& s, Run& r) {
  Event e = next(s, r, r.deadline, true);
  if (e == Event::kOrphaned) return Collected::kOrphaned;
  if (e == Event::kTime) return Collected::kTimeout;
  if (s.containment == Containment::kNamespace) {
    u8 record[4];
    i64 got;
    while ((got = sys::read(r.end_fd, record, 4)) == -EINTR) {
    }
    if (got == 4) r.status = get_le32(record);
  }
  return Collected::kEnd;
}

// ---- one spawn -----------------------------------------------------------------

void start(Server& s, i64 program, const char* const* argv, const char* const* envp) {
  if (s.containment == Containment::kNone || s.stranded) return refuse(s, kIsolation);
  const bool in_namespace = s.containment == Containment::kNamespace;
  // Input, output, error, exec status and (in a namespace) end pipes: read
  // end, write end.
  i32 fds[10];
  const i64 pipes = in_namespace ? 5 : 4;
  i64 made = 0;
  for (; made < pipes; made++)
    if (sys::pipe2(fds + 2 * made, O_CLOEXEC) < 0) break;
  if (made < pipes) {
    close_fds(fds, 2 * made);
    return refuse(s, kSetupFailed);
  }
  const char* path = (const char*)s.grants->programs.programs + program * kProgramSlot;
  const i64 pid = in_namespace ? fork_in_namespace(s) : sys::fork();
  if (pid < 0) {
    close_fds(fds, 2 * pipes);
    return refuse(s, kSetupFailed);
  }
  if (pid == 0) {
    if (in_namespace) reaper(s, fds, path, argv, envp);
    const i64 ends[4] = {fds[0], fds[3], fds[5], fds[7]};
    child(s, ends, path, argv, envp);
  }
  Run r{pid, fds[2], fds[4], -1, 0, 0, now_ns() + kBudgetNs, -1, false};
  if (in_namespace) {
    r.end_fd = fds[8];
    sys::close(fds[9]);
  } else {
    // Also here, so that the group exists whichever process runs first.
    sys::setpgid(pid, pid);
    r.end_fd = sys::pidfd_open(pid, 0);
  }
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
  if (r.end_fd < 0) return end_refused(s, r, kSetupFailed);

  Collected c = collect(s, r);
  if (c == Collected::kEnd) c = wait_exit(s, r);
  if (c != Collected::kEnd) {
    // Killed before its output pipe closes: the program gets no chance to
    // react to a broken pipe.
    return end_refused(s, r, c == Collected::kOverrun ? kOutputOver : kTimeout);
  }
  const Ending e = finish(s, r);
  if (!e.contained) return refuse(s, kIsolation);
  u8 head[16];
  i64 h = answer_head(head, exit_code(e.status), r.total);
  u8* frame = area() + kOffWindow - h;
  for (i64 i = 0; i < h; i++) frame[i] = head[i];
  reply(s, frame, h + r.total);
}

void handle(Server& s, const u8* req, i64 n) {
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

// ---- containment, decided at start ---------------------------------------------

// 0 when a child made by fork_in_namespace sees itself as process 1, else
// -errno (-EPERM for a child that is not).
i64 probe_namespace(Server& s) {
  const i64 pid = fork_in_namespace(s);
  if (pid == 0) sys::exit_group(sys::getpid() == 1 ? 0 : 1);
  if (pid < 0) return pid;
  i32 status = 0;
  reap(pid, &status);
  return status == 0 ? 0 : -EPERM;
}

bool write_file(const char* path, const u8* bytes, i64 n) {
  i64 fd = sys::openat(AT_FDCWD, path, O_WRONLY | O_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool ok = sys::write(fd, bytes, n) == n;
  sys::close(fd);
  return ok;
}

// "<id> <id> 1": the id mapped onto itself.
bool write_map(const char* path, i64 id) {
  u8 digits[24], line[64];
  const i64 k = text::format_unsigned(digits, (u64)id);
  i64 n = text::append(line, 0, (const char*)digits, k);
  n = text::append(line, n, " ");
  n = text::append(line, n, (const char*)digits, k);
  n = text::append(line, n, " 1");
  return write_file(path, line, n);
}

enum class UserNamespace { kNotMade, kMade, kHalfMade };

// The server enters a user namespace of its own, its effective user and
// group mapped onto themselves (so programs keep their ids, and files of
// other users show the overflow id), in which it holds the capability to make
// PID namespaces. Group changes are denied there, as an unprivileged map
// requires.
UserNamespace own_user_namespace() {
  const i64 uid = sys::geteuid(), gid = sys::getegid();
  if (sys::unshare(CLONE_NEWUSER) < 0) return UserNamespace::kNotMade;
  const u8 deny[] = {'d', 'e', 'n', 'y'};
  if (write_file("/proc/self/setgroups", deny, 4) && write_map("/proc/self/uid_map", uid) &&
      write_map("/proc/self/gid_map", gid))
    return UserNamespace::kMade;
  return UserNamespace::kHalfMade;
}

// A PID namespace per spawn, when a probe child lands in one: directly, in a
// user namespace of the server's own, or by unshare and setns under the
// emulator. kBroken: the server is in a user namespace without maps, or
// stranded, and starts nothing.
enum class Namespaces { kAvailable, kUnavailable, kBroken };

Namespaces namespaces(Server& s) {
  i64 e = probe_namespace(s);
  if (e == -EPERM) {
    switch (own_user_namespace()) {
      case UserNamespace::kNotMade: break;
      case UserNamespace::kHalfMade: return Namespaces::kBroken;
      case UserNamespace::kMade: e = probe_namespace(s); break;
    }
  } else if (e == -EINVAL) {
    // The user-mode emulator takes no namespace flags on a fork; it passes
    // unshare and setns to the kernel, and setns takes a process descriptor.
    s.self_pidfd = sys::pidfd_open(sys::getpid(), 0);
    if (s.self_pidfd < 0) return Namespaces::kUnavailable;
    s.by_unshare = true;
    e = probe_namespace(s);
    if (s.stranded) return Namespaces::kBroken;
  }
  return e == 0 ? Namespaces::kAvailable : Namespaces::kUnavailable;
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

// The subreaper, a Landlock ruleset that scopes signals, and the children
// list proven to list a probe child by its process id.
bool subreaper(Server& s) {
  if (sys::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) < 0) return false;
  if (sys::landlock_create_ruleset(nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION) < kScopeVersion)
    return false;
  const LandlockRulesetAttr scope{0, 0, LANDLOCK_SCOPE_SIGNAL};
  s.scope_fd = sys::landlock_create_ruleset(&scope, sizeof scope, 0);
  if (s.scope_fd < 0) return false;
  char path[64];
  children_path(path);
  s.children_fd = sys::openat(AT_FDCWD, path, O_RDONLY | O_CLOEXEC, 0);
  if (s.children_fd < 0) return false;
  const i64 probe = sys::fork();
  if (probe == 0)
    for (;;) sys::ppoll(nullptr, 0, nullptr, nullptr, kSigsetBytes);
  if (probe < 0) return false;
  i64* pids = (i64*)(area() + kOffPids);
  const i64 count = list_children(s, pids);
  bool listed = false;
  for (i64 i = 0; i < count; i++) listed = listed || pids[i] == probe;
  i32 status = 0;
  sys::kill(probe, SIGKILL);
  reap(probe, &status);
  return listed;
}

void contain(Server& s) {
  s.containment = Containment::kNone;
  switch (namespaces(s)) {
    case Namespaces::kAvailable: s.containment = Containment::kNamespace; return;
    case Namespaces::kBroken: return;
    case Namespaces::kUnavailable: break;
  }
  if (subreaper(s)) s.containment = Containment::kSubreaper;
}

}  // namespace

void server_loop(i64 request_fd, i64 reply_fd, const ServerGrants& grants) {
  Server s{};
  s.request_fd = request_fd;
  s.reply_fd = reply_fd;
  s.grants = &grants;
  s.self_pidfd = -1;
  s.children_fd = -1;
  s.scope_fd = -1;
  // A clean signal state whatever the runtime was started with: no blocked
  // signals (the children inherit the empty mask); SIGCHLD back to its
  // default, since an ignored SIGCHLD would reap every child at once and no
  // wait would see its status; SIGPIPE ignored, so that a write to a pipe
  // whose reader is gone fails instead of ending the server, and given back
  // as found to each program.
  const u64 empty = 0;
  sys::rt_sigprocmask(SIG_SETMASK, &empty, nullptr, kSigsetBytes);
  const SigAction default_action{SIG_DFL, 0, 0, 0};
  sys::rt_sigaction(SIGCHLD, &default_action, nullptr, kSigsetBytes);
  const SigAction ignore{SIG_IGN, 0, 0, 0};
  sys::rt_sigaction(SIGPIPE, &ignore, &s.pipe_action, kSigsetBytes);
  contain(s);
  sys::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);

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
