// The host-call dispatcher: every capability operation goes through here,
// gated by the allow set, with the payload and result checked as text.
#include "runtime/interface/wires.h"
#include "runtime/interface/zevo.h"
#include "runtime/limits/trap.h"
#include "runtime/start/env.h"
#include "runtime/start/globals.h"
#include "runtime/start/io.h"
#include "runtime/start/text.h"
#include "runtime/values/strings.h"

namespace zevo {
namespace {

bool allowed(i64 w) { return env::allowed(T().allow, w); }

// Wire 37: buffered in call order; a payload of 64 KiB or more bypasses the
// buffer after a flush of what is waiting.
i64 stdout_write(i64 s) {
  Globals& g = G();
  const u8* b = str::bytes(s);
  i64 n = str::length(s);
  if (n > kStdoutCapacity - g.stdout_fill && io::flush_stdout() != 1) trap::plain();
  if (n >= kStdoutCapacity) {
    if (io::write_all(1, b, n) != 1) trap::plain();
  } else {
    __builtin_memcpy(g.stdout_buf + g.stdout_fill, b, (usize)n);
    g.stdout_fill += n;
  }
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
  Globals& g = G();
  i64 n = str::length(s);
  if (n == 0) return str::decimal(g.argc);
  if (n >= 20) trap::plain();
  i64 index = text::parse_decimal(str::bytes(s), n);
  if (index < 0) trap::plain();
  if (index >= g.argc) return str::intern(str::pool_tail(), 0);
  const char* a = g.argv[index];
  return str::intern((const u8*)a, text::length(a));
}

i64 run_wire(i64 w, i64 s) {
  switch (w) {
    case 3: return wire::digest(s);
    case 7: return wire::clock(s);
    case 20: return wire::spawn(s);
    case 23: return wire::entropy(s);
    case 35: return wire::fs(s);
    case 37: return stdout_write(s);
    case 38: return argument(s);
    case 39: return stderr_write(s);
    case 42: return wire::broker(s);
    case 43: case 44: case 45: case 46: case 47: return wire::net(w, s);
    default: trap::plain();
  }
}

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
  if (a == ZV_TAG_BYTES && w == ZV_WIRE_FS) return wire::fs_bytes(payload);
  trap::plain();
}
