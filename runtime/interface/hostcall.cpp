// The host-call dispatcher: every capability operation goes through here,
// gated by the allow set, with the payload and result checked as text; and
// the console operations (standard output, arguments, standard error).
#include "runtime/base/explain.h"
#include "runtime/base/io.h"
#include "runtime/base/process.h"
#include "runtime/base/text.h"
#include "runtime/caps/fs/broker.h"
#include "runtime/caps/fs/fs.h"
#include "runtime/caps/misc/misc.h"
#include "runtime/caps/net/net.h"
#include "runtime/caps/spawn/spawn.h"
#include "runtime/interface/capabilities.h"
#include "runtime/interface/ops.h"
#include "runtime/interface/table.h"
#include "runtime/limits/trap.h"
#include "runtime/values/strings.h"
#include "runtime/values/vectors.h"

namespace zevo {
namespace {

// Wire 37: buffered in call order; a payload of 64 KiB or more bypasses the
// buffer after a flush of what is waiting.
i64 stdout_write(i64 s) {
  i64 n = str::length(s);
  if (io::write_stdout(str::bytes(s), n) != 1) {
    explain::cause("cannot write standard output", nullptr, 0, nullptr, io::state.last_error);
    trap::plain();
  }
  return str::decimal(n);
}

// Wire 39: standard output first, so the two streams stay in call order.
i64 stderr_write(i64 s) {
  const u8* b = str::bytes(s);
  i64 n = str::length(s);
  if (io::flush_stdout() != 1 || io::write_stderr(b, n) != 1) {
    explain::cause("cannot write standard output or error", nullptr, 0, nullptr,
                   io::state.last_error);
    trap::plain();
  }
  return str::decimal(n);
}

// Wire 38: the empty payload asks for the count, a decimal for one argument.
i64 argument(i64 s) {
  const process::State& p = process::state;
  i64 n = str::length(s);
  if (n == 0) return str::decimal(p.argc);
  i64 index = n < 20 ? text::parse_decimal(str::bytes(s), n) : -1;
  if (index < 0) {
    explain::cause("an argument index must be a decimal number, not", str::bytes(s), n);
    trap::plain();
  }
  if (index >= p.argc) return str::intern(str::pool_tail(), 0);
  const char* a = p.argv[index];
  return str::intern((const u8*)a, text::length(a));
}

i64 run_wire(i64 w, i64 s) {
  switch (w) {
#if ZEVO_CAP_MISC
    case 3: return misc::digest(s);
    case 7: return misc::clock(s);
    case 23: return misc::entropy(s);
#endif
#if ZEVO_CAP_SPAWN
    case 20: return spawn::operation(s);
#endif
#if ZEVO_CAP_FS
    case 35: return fs::operation(s);
#endif
    case 37: return stdout_write(s);
    case 38: return argument(s);
    case 39: return stderr_write(s);
#if ZEVO_CAP_BROKER
    case 42: return broker::operation(s);
#endif
#if ZEVO_CAP_NET
    case 43:
    case 44:
    case 45:
    case 46:
    case 47:
    case 48:
    case 49: return net::operation(w, s);
#endif
    default:
      explain::cause_number("wire", w, " is allowed but has no operation in this program");
      trap::plain();
  }
}

#if ZEVO_CAP_FS
// Byte-vector path of the filesystem operation: any bytes (paths, file
// contents) pass, since the operation never looks at their encoding. The
// payload string stays unchecked, not accepted: its bytes need not be text.
// The reply's bytes come back as a byte vector.
i64 fs_bytes(i64 v) {
  const i64 n = vec::descriptor(v)[1];
  if (n > vec::kMaxBytes) {
    explain::cause_number("a filesystem request of", n,
                          " bytes is larger than a byte vector can be");
    trap::plain();
  }
  const u8* p = vec::to_scratch(v);
  i64 s = str::intern(p, n);
  i64 r = fs::operation(s);
  return vec::from_bytes(str::bytes(r), str::length(r));
}
#endif

// What each wire is, for the explanation of a refused one.
const char* wire_refused(i64 w) {
  switch (w) {
    case 3: return " (digest) is not in ZEVO_ALLOW";
    case 7: return " (clock) is not in ZEVO_ALLOW";
    case 20: return " (spawn) is not in ZEVO_ALLOW";
    case 23: return " (entropy) is not in ZEVO_ALLOW";
    case 35: return " (files) is not in ZEVO_ALLOW";
    case 37: return " (standard output) is not in ZEVO_ALLOW";
    case 38: return " (arguments) is not in ZEVO_ALLOW";
    case 39: return " (standard error) is not in ZEVO_ALLOW";
    case 42: return " (broker) is not in ZEVO_ALLOW";
    case 43: return " (net/listen) is not in ZEVO_ALLOW";
    case 44: return " (net/accept) is not in ZEVO_ALLOW";
    case 45: return " (net/dial) is not in ZEVO_ALLOW";
    case 46: return " (net/read) is not in ZEVO_ALLOW";
    case 47: return " (net/write) is not in ZEVO_ALLOW";
    case 48: return " (net/wait) is not in ZEVO_ALLOW";
    case 49: return " (net/send-file) is not in ZEVO_ALLOW";
    default: return " is not in ZEVO_ALLOW";
  }
}

// Room for the refusal text plus a misspelt setting's name.
u8 refusal[256];

ZEVO_NORETURN void refuse_wire(i64 w) {
  const char* after = wire_refused(w);
  i64 n = 0;
  if (process::setting("ZEVO_ALLOW=") == nullptr) {
    // Unset: the default set applies. A ZEVO_ name nothing reads beside it
    // is most likely the grant, misspelt.
    i64 p = text::append(refusal, 0, after, text::length(after));
    p = text::append(refusal, p, ", which is not set (the default allows 35, 37, 38, 39)");
    if (const char* unknown = env::unknown_setting(process::state.envp, &n)) {
      p = text::append(refusal, p, "; ");
      if (n > 100) n = 100;
      for (i64 i = 0; i < n; i++) refusal[p++] = (u8)unknown[i];
      p = text::append(refusal, p, " is not a zevo setting");
    }
    refusal[p] = 0;
    after = (const char*)refusal;
  }
  explain::cause_number("wire", w, after);
  trap::plain();
}

// The request or the reply of a host call must be text.
void require_text(i64 s, const char* what, i64 w) {
  if (str::is_accepted(s)) return;
  explain::cause_number(what, w,
                        " is not valid UTF-8 text (the filesystem's byte-vector form "
                        "carries any bytes)");
  trap::plain();
}

}  // namespace
}  // namespace zevo

using namespace zevo;

extern "C" i64 zevo_cap_probe(zv_table*, i64 w, i64 n) {
  if (!allowed(w)) refuse_wire(w);
  return (i64)((u64)n + 1);
}

extern "C" i64 zevo_host_call(zv_table*, i64 w, i64 a, i64 b, i64 payload) {
  if (!allowed(w)) refuse_wire(w);
  if (a != b) {
    explain::cause("the host call's two type tags differ");
    trap::plain();
  }
  if (a == ZV_TAG_STRING) {
    require_text(payload, "the request of wire", w);
    i64 reply = run_wire(w, payload);
    require_text(reply, "the reply of wire", w);
    return reply;
  }
#if ZEVO_CAP_FS
  if (a == ZV_TAG_BYTES && w == ZV_WIRE_FS) return fs_bytes(payload);
#endif
  explain::cause_number("type tag", a,
                        " is neither text (1) nor, for the filesystem (wire 35), bytes (8)");
  trap::plain();
}
