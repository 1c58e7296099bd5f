// The trap handler's installation: an alternate stack, so that a stack
// overflow is reported like any other fault, a one-shot action for each
// trapping signal, and those signals unblocked: a blocked-signal mask is
// inherited across exec, and a blocked trapping signal would kill the process
// without a report (or, for SIGALRM, never end the run). Then the actions for
// the signals that end a run from outside: SIGTERM and SIGINT (stop), which
// write out standard output within a bounded time before the signal ends the
// process, and SIGHUP (reload), which ends the run as a normal end with
// status 0, so that a service manager starts it again. Those are unblocked
// too, unless the process was started with them ignored.
#include "runtime/arch/arch.h"
#include "runtime/base/explain.h"
#include "runtime/base/io.h"
#include "runtime/base/kernel.h"
#include "runtime/base/scratch.h"
#include "runtime/base/sys.h"
#include "runtime/base/undo.h"
#include "runtime/limits/limits.h"

namespace zevo::limits {

namespace {

// Every action's restorer: the return from a handler that returns (one that
// defers its signal to a write in progress).
u64 restorer() { return (u64)(uptr)&arch::zevo_sigreturn; }

// SIGTERM or SIGINT: a replace's temporary file is removed, what the program
// has printed is written out (for at most io::kEndFlushMs: a stalled reader
// does not hold the stop), then the signal ends the process by its default
// action, without a report. The action was reset to the default on entry
// (SA_RESETHAND) and the ending signals are blocked while this runs, so it
// is raised again and then let through. During a write of standard output
// the writer carries the stop out once it knows what it wrote.
void stop_handler(int signo, const void*, void* context) {
  if (io::defer_ending(signo, context)) return;
  undo::run();
  io::finish_within(io::kEndFlushMs);
  sys::tgkill(sys::getpid(), sys::gettid(), signo);
  const u64 self = kernel::sigbit(signo);
  sys::rt_sigprocmask(kernel::SIG_UNBLOCK, &self, nullptr, kernel::kSigsetBytes);
  io::exit(128 + signo);  // not reached
}

// Installs `handler` for signal s unless the process was started with s
// ignored (a background job of a shell without job control ignores SIGINT,
// nohup ignores SIGHUP); true when installed.
bool take_unless_ignored(i64 s, u64 handler) {
  using namespace kernel;
  auto* old = (SigAction*)(kernel_record_area() + 128);
  if (sys::rt_sigaction(s, nullptr, old, kSigsetBytes) == 0 && old->handler == SIG_IGN)
    return false;
  auto* act = (SigAction*)kernel_record_area();
  *act = {handler, SA_ONSTACK | SA_RESETHAND | SA_RESTORER | SA_SIGINFO, restorer(),
          kEndingSignals};
  if (sys::rt_sigaction(s, act, nullptr, kSigsetBytes) != 0) return false;
  io::state.end_action[s] = (io::EndAction)(uptr)handler;
  return true;
}

}  // namespace

void install_trap_handler(u64 handler, u64 hangup) {
  using namespace kernel;
  u8* alt_stack = io::reserve(kAltStackBytes);
  auto* ss = (StackRecord*)(kernel_record_area() + 64);
  *ss = {alt_stack, 0, 0, (u64)kAltStackBytes};
  if (i64 r = sys::sigaltstack(ss, nullptr); r < 0)
    setup_failure("cannot install the alternate signal stack", -r);
  auto* act = (SigAction*)kernel_record_area();
  // The handler gets the signal's details (for explanations: the refused
  // system call, the faulting address) and its context (a time limit that
  // interrupts a write). No ending signal interrupts a report.
  *act = {handler, SA_ONSTACK | SA_RESETHAND | SA_RESTORER | SA_SIGINFO, restorer(),
          kEndingSignals};
  static constexpr i64 kTrapping[] = {SIGILL,  SIGTRAP, SIGBUS,  SIGFPE,
                                      SIGSEGV, SIGALRM, SIGXCPU, SIGSYS};
  u64 mask = 0;
  for (i64 s : kTrapping) {
    sys::rt_sigaction(s, act, nullptr, kSigsetBytes);
    mask |= sigbit(s);
  }
  // The time limits end a run from outside too: a write they interrupt hands
  // them back to the trap handler once it knows what it wrote.
  io::state.end_action[SIGALRM] = io::state.end_action[SIGXCPU] = (io::EndAction)(uptr)handler;
  const u64 stop = (u64)(uptr)&stop_handler;
  if (take_unless_ignored(SIGTERM, stop)) mask |= sigbit(SIGTERM);
  if (take_unless_ignored(SIGINT, stop)) mask |= sigbit(SIGINT);
  if (take_unless_ignored(SIGHUP, hangup)) mask |= sigbit(SIGHUP);
  auto* set = (u64*)(kernel_record_area() + 192);
  *set = mask;
  if (i64 r = sys::rt_sigprocmask(SIG_UNBLOCK, set, nullptr, kSigsetBytes); r < 0)
    setup_failure("cannot unblock the trapping signals", -r);
}

void ignore_sigpipe() {
  using namespace kernel;
  auto* act = (SigAction*)kernel_record_area();
  *act = {SIG_IGN, 0, 0, 0};
  if (i64 r = sys::rt_sigaction(SIGPIPE, act, nullptr, kSigsetBytes); r < 0)
    setup_failure("cannot ignore SIGPIPE", -r);
}

void setup_failure() {
  static constexpr char kMsg[] = "zevo-runtime: resource limit setup failed\n";
  explain::say();
  io::message_exit(kMsg, sizeof(kMsg) - 1, 1);
}

void setup_failure(const char* what, i64 err) {
  explain::cause(what, nullptr, 0, nullptr, err);
  setup_failure();
}

}  // namespace zevo::limits
