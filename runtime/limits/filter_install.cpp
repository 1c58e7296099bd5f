// Installs the system-call filter: the last isolation step of start-up. From
// here on the process can make only the system calls its grants need; any
// other one raises SIGSYS, which the trap handler reports.
#include "runtime/limits/filter.h"
#include "runtime/limits/trap.h"
#include "runtime/start/env.h"
#include "runtime/start/globals.h"
#include "runtime/start/hooks.h"
#include "runtime/start/sys.h"
#include "runtime/start/text.h"

namespace zevo {

namespace {

inline constexpr i64 kPR_SET_NO_NEW_PRIVS = 38;
inline constexpr i64 kSECCOMP_SET_MODE_FILTER = 1;

// struct sock_fprog: the count in a 64-bit slot, then the first instruction.
struct ProgramHeader {
  u64 count;
  const filter::Insn* insns;
};

#if defined(__aarch64__)
inline constexpr const filter::Numbers& kNumbers = filter::kAarch64;
#else
inline constexpr const filter::Numbers& kNumbers = filter::kX86_64;
#endif

}  // namespace

void filter_install() {
  Globals& g = G();
  const zv_table& t = T();
  filter::Policy p{};
  p.root_count = g.root_count;
  for (int i = 0; i < 4; i++) p.allow[i] = t.allow[i];
  p.net_enabled = false;
  for (i64 w = 43; w <= 47; w++) p.net_enabled = p.net_enabled || env::allowed(p.allow, w);
  p.broker_read_fd = g.broker_read_fd;
  p.spawn_reply_fd = g.spawn_reply_fd;

  // Work area: the header, then the program (at most 800 bytes).
  auto* header = (ProgramHeader*)work_area();
  auto* insns = (filter::Insn*)(work_area() + 16);
  header->count = (u64)filter::build(p, kNumbers, insns);
  header->insns = insns;

  if (sys::prctl(kPR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) < 0) trap::setup_failure();
  i64 r = sys::seccomp(kSECCOMP_SET_MODE_FILTER, 0, header);
  if (r >= 0) return;
  if (r == -sys::kENOSYS) {
    const char* v = env::lookup(g.envp, "ZEVO_SECCOMP=");
    if (v != nullptr && text::exact(v, "if-available")) return;
  }
  trap::setup_failure();
}

}  // namespace zevo
