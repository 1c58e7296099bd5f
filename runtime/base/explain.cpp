#include "runtime/base/explain.h"

#include "runtime/base/io.h"
#include "runtime/base/process.h"
#include "runtime/base/scratch.h"
#include "runtime/base/text.h"
#include "runtime/base/version.h"

namespace zevo::explain {

ZEVO_STATE State state{};

void configure() {
  const char* v = process::setting("ZEVO_EXPLAIN=");
  state.on = v != nullptr && text::exact(v, "1");
}

void cause(const char* what, const u8* detail, i64 n, const char* after, i64 err) {
  State& s = state;
  s.what = what;
  s.has_detail = detail != nullptr;
  s.cut = n > kDetailBytes;
  s.detail_len = s.cut ? kDetailBytes : (n < 0 ? 0 : n);
  if (s.has_detail) text::copy(s.detail, detail, s.detail_len);
  s.bare = false;
  s.after = after;
  s.err = err;
}

void cause_number(const char* what, i64 number, const char* after) {
  u8 d[24];
  cause(what, d, text::format_signed(d, number), after);
  state.bare = true;  // a number needs no quotes
}

void say() {
  if (!state.on) return;
  scratch::ensure_text();
  // The report area: the text area may hold the line the caller writes next.
  u8* buf = report_area();
  static_assert(kLineBytes <= scratch::kAreaBytes);
  // zevo_version is "zevo X.Y.Z".
  io::write_stderr(buf, format_line(buf, state, zevo_version));
}

void note(const char* what, const u8* detail, i64 n, const char* after, i64 err) {
  if (!state.on) return;
  const State kept = state;
  cause(what, detail, n, after, err);
  say();
  state = kept;
}

void exit(i64 status, const char* what, const char* detail, const char* after) {
  cause(what, detail, after);
  say();
  io::exit(status);
}

}  // namespace zevo::explain
