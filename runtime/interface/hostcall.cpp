// The host-call dispatcher: every capability operation goes through here,
// gated by the allow set, with the payload and result checked as text; and
// the console operations (standard output, arguments, standard error).
#include "runtime/base/explain.h"
#include "runtime/base/io.h"
#include "runtime/base/process.h"
#include "runtime/base/text.h"
#include "runtime/caps/broker/broker.h"
#include "runtime/caps/fs/fs.h"
#include "runtime/caps/misc/misc.h"
#include "runtime/caps/net/net.h"
#include "runtime/caps/spawn/spawn.h"
#include "runtime/contract/wires.h"
#include "runtime/interface/capabilities.h"
#include "runtime/interface/ops.h"
#include "runtime/interface/table.h"
#include "runtime/trap/trap.h"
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

i64 console(i64 w, i64 s) {
  switch (w) {
    case ZV_WIRE_STDOUT: return stdout_write(s);
    case ZV_WIRE_ARGS: return argument(s);
    default: return stderr_write(s);
  }
}

// Each wire goes to the subsystem its row names, when the program links it.
i64 run_wire(i64 w, i64 s) {
  const wires::Wire* row = wires::find(w);
  switch (row != nullptr ? row->capability : -1) {
    case ZV_CAPABILITY_CONSOLE: return console(w, s);
    case ZV_CAPABILITY_FS:
      if constexpr (caps::kFs) return fs::operation(s);
      break;
    case ZV_CAPABILITY_BROKER:
      if constexpr (caps::kBroker) return broker::operation(s);
      break;
    case ZV_CAPABILITY_NET:
      if constexpr (caps::kNet) return net::operation(w, s);
      break;
    case ZV_CAPABILITY_SPAWN:
      if constexpr (caps::kSpawn) return spawn::operation(s);
      break;
    case ZV_CAPABILITY_MISC:
      if constexpr (caps::kMisc) return misc::operation(w, s);
      break;
  }
  explain::cause_number("wire", w, " is allowed but has no operation in this program");
  trap::plain();
}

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

// Byte-vector path of the digest: the vector's bytes are hashed as they are
// (a binary file read through the filesystem's byte-vector form, say); the
// reply is the same 64-digit text as the string form's, as a string. A
// program without the digest leaves it unused.
[[maybe_unused]] i64 digest_bytes(i64 v) {
  const i64 n = vec::descriptor(v)[1];
  if (n > vec::kMaxBytes) {
    explain::cause_number("a digest request of", n, " bytes is larger than a byte vector can be");
    trap::plain();
  }
  return misc::digest_of(vec::to_scratch(v), n);
}

// Room for the refusal text plus a misspelt setting's name.
u8 refusal[256];

// " (name) is not in ZEVO_ALLOW": what the wire is, from its row; and, with
// ZEVO_ALLOW unset, the default set it was not in. Recorded as the cause.
void record_refused_wire(i64 w) {
  i64 p = 0;
  if (const wires::Wire* row = wires::find(w)) {
    p = text::append(refusal, p, " (");
    p = text::append(refusal, p, row->name, text::length(row->name));
    p = text::append(refusal, p, ")");
  }
  p = text::append(refusal, p, " is not in ZEVO_ALLOW");
  if (process::setting("ZEVO_ALLOW=") == nullptr) {
    // Unset: the default set applies. A ZEVO_ name nothing reads beside it
    // is most likely the grant, misspelt.
    p = text::append(refusal, p, ", which is not set (the default allows ");
    bool first = true;
    for (const wires::Wire& row : wires::kTable) {
      if ((row.needs & ZV_NEEDS_DEFAULT) == 0) continue;
      if (!first) p = text::append(refusal, p, ", ");
      first = false;
      p += text::format_unsigned(refusal + p, row.number);
    }
    p = text::append(refusal, p, ")");
    i64 n = 0;
    if (const char* unknown = env::unknown_setting(process::state.envp, &n)) {
      p = text::append(refusal, p, "; ");
      if (n > 100) n = 100;
      for (i64 i = 0; i < n; i++) refusal[p++] = (u8)unknown[i];
      p = text::append(refusal, p, " is not a zevo setting");
    }
  }
  refusal[p] = 0;
  explain::cause_number("wire", w, (const char*)refusal);
}

ZEVO_NORETURN void refuse_wire(i64 w) {
  record_refused_wire(w);
  trap::plain();
}

// The request or the reply of a host call must be text.
void require_text(i64 s, const char* what, i64 w) {
  if (str::is_accepted(s)) return;
  explain::cause_number(what, w,
                        " is not valid UTF-8 text (the byte-vector form of the filesystem and "
                        "the digest carries any bytes)");
  trap::plain();
}

}  // namespace
}  // namespace zevo

using namespace zevo;

extern "C" i64 zevo_require(zv_table*, i64 w) {
  if (allowed(w)) return 1;
  if (explain::state.on) {
    record_refused_wire(w);
    explain::say_and_forget();
  }
  return 0;
}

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
  if constexpr (caps::kFs)
    if (a == ZV_TAG_BYTES && w == ZV_WIRE_FS) return fs_bytes(payload);
  if constexpr (caps::kMisc)
    if (a == ZV_TAG_BYTES && w == ZV_WIRE_DIGEST) return digest_bytes(payload);
  explain::cause_number("type tag", a,
                        " is neither text (1) nor, for the filesystem (wire 35) and the digest "
                        "(wire 3), bytes (8)");
  trap::plain();
}
