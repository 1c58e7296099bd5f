// The host-call dispatcher: every capability operation goes through here,
// gated by the allow set, with the payload and result checked as text; and
// the console operations (standard output, arguments, standard error).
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
  if (io::write_stdout(str::bytes(s), n) != 1) trap::plain();
  return str::decimal(n);
}

// Wire 39: standard output first, so the two streams stay in call order.
i64 stderr_write(i64 s) {
  const u8* b = str::bytes(s);
  i64 n = str::length(s);
  if (io::flush_stdout() != 1 || io::write_stderr(b, n) != 1) trap::plain();
  return str::decimal(n);
}

// Wire 38: the empty payload asks for the count, a decimal for one argument.
i64 argument(i64 s) {
  const process::State& p = process::state;
  i64 n = str::length(s);
  if (n == 0) return str::decimal(p.argc);
  if (n >= 20) trap::plain();
  i64 index = text::parse_decimal(str::bytes(s), n);
  if (index < 0) trap::plain();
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
    default: trap::plain();
  }
}

#if ZEVO_CAP_FS
// Byte-vector path of the filesystem operation: any bytes (paths, file
// contents) pass, since the operation never looks at their encoding. The
// payload string stays unchecked, not accepted: its bytes need not be text.
// The reply's bytes come back as a byte vector.
i64 fs_bytes(i64 v) {
  const i64 n = vec::descriptor(v)[1];
  if (n > vec::kMaxBytes) trap::plain();
  const u8* p = vec::to_scratch(v);
  i64 s = str::intern(p, n);
  i64 r = fs::operation(s);
  return vec::from_bytes(str::bytes(r), str::length(r));
}
#endif

}  // namespace
}  // namespace zevo

using namespace zevo;

extern "C" i64 zevo_cap_probe(zv_table*, i64 w, i64 n) {
  if (!allowed(w)) trap::plain();
  return (i64)((u64)n + 1);
}

extern "C" i64 zevo_host_call(zv_table*, i64 w, i64 a, i64 b, i64 payload) {
  if (!allowed(w) || a != b) trap::plain();
  if (a == ZV_TAG_STRING) {
    str::require_accepted(payload);
    return str::require_accepted(run_wire(w, payload));
  }
#if ZEVO_CAP_FS
  if (a == ZV_TAG_BYTES && w == ZV_WIRE_FS) return fs_bytes(payload);
#endif
  trap::plain();
}
