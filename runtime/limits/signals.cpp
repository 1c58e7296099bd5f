// The trap handler's installation: an alternate stack, so that a stack
// overflow is reported like any other fault, a one-shot action for each
// trapping signal, and those signals unblocked: a blocked-signal mask is
// inherited across exec, and a blocked trapping signal would kill the process
// without a report (or, for SIGALRM, never end the run). And the stop action
// for SIGTERM and SIGINT, which writes out standard output before the signal
// ends the process.
#include "runtime/base/explain.h"
#include "runtime/base/io.h"
#include "runtime/base/kernel.h"
#include "runtime/base/scratch.h"
#include "runtime/base/sys.h"
#include "runtime/limits/limits.h"

namespace zevo::limits {

namespace {

// SIGTERM or SIGINT: what the program has printed is written out, then the
// signal ends the process by its default action, without a report. The
// action was reset to the default on entry (SA_RESETHAND) and the signal is
// blocked while this runs, so it is raised again and then let through.
void stop_handler(int signo) {
  io::flush_stdout();
  sys::tgkill(sys::getpid(), sys::gettid(), signo);
  const u64 self = kernel::sigbit(signo);
  sys::rt_sigprocmask(kernel::SIG_UNBLOCK, &self, nullptr, kernel::kSigsetBytes);
  io::exit(128 + signo);  // not reached
}

}  // namespace

void install_trap_handler(u64 handler) {
  using namespace kernel;
  u8* alt_stack = io::reserve(kAltStackBytes);
  auto* ss = (StackRecord*)(kernel_record_area() + 64);
  *ss = {alt_stack, 0, 0, (u64)kAltStackBytes};
  if (i64 r = sys::sigaltstack(ss, nullptr); r < 0)
    setup_failure("cannot install the alternate signal stack", -r);
  auto* act = (SigAction*)kernel_record_area();
  // With explanations on, the handler also gets the signal's details (the
  // refused system call, the faulting address).
  const u64 info = explain::state.on ? SA_SIGINFO : 0;
  *act = {handler, SA_ONSTACK | SA_RESETHAND | SA_RESTORER | info, handler, 0};
  static constexpr i64 kTrapping[] = {SIGILL,  SIGTRAP, SIGBUS,  SIGFPE,
                                      SIGSEGV, SIGALRM, SIGXCPU, SIGSYS};
  u64 mask = 0;
  for (i64 s : kTrapping) {
    sys::rt_sigaction(s, act, nullptr, kSigsetBytes);
    mask |= sigbit(s);
  }
  auto* set = (u64*)(kernel_record_area() + 128);
  *set = mask;
  if (i64 r = sys::rt_sigprocmask(SIG_UNBLOCK, set, nullptr, kSigsetBytes); r < 0)
    setup_failure("cannot unblock the trapping signals", -r);

  // A stop signal that the process was started with ignored stays ignored
  // (a background job of a shell without job control ignores SIGINT).
  const u64 stop = (u64)(uptr)&stop_handler;
  auto* old = (SigAction*)(kernel_record_area() + 128);
  static constexpr i64 kStopping[] = {SIGTERM, SIGINT};
  for (i64 s : kStopping) {
    if (sys::rt_sigaction(s, nullptr, old, kSigsetBytes) == 0 && old->handler == SIG_IGN) continue;
    *act = {stop, SA_ONSTACK | SA_RESETHAND | SA_RESTORER, stop, 0};
    sys::rt_sigaction(s, act, nullptr, kSigsetBytes);
  }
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
