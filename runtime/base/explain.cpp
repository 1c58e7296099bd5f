#include "runtime/base/explain.h"

#include "runtime/base/env.h"
#include "runtime/base/io.h"
#include "runtime/base/process.h"
#include "runtime/base/scratch.h"
#include "runtime/base/text.h"
#include "runtime/base/version.h"
#include "runtime/contract/wires.h"

namespace zevo::explain {

ZEVO_STATE State state{};

namespace {

// Every ZEVO_ name that no setting has, with the one it most likely meant.
void name_unknown_settings() {
  char* const* envp = process::state.envp;
  i64 n = 0;
  while (const char* unknown = env::unknown_setting(envp, &n)) {
    static u8 after[96];
    char near[env::kMaxSettingName + 1];
    const i64 m = env::nearest_setting(unknown, n, near);
    i64 p = text::append(after, 0, " is not a zevo setting");
    if (m > 0) {
      p = text::append(after, p, "; did you mean ");
      p = text::append(after, p, near, m);
      p = text::append(after, p, "?");
    }
    after[p] = 0;
    cause("", (const u8*)unknown, n, (const char*)after);
    state.bare = true;
    say();
    state.what = nullptr;
    // In a check a name that no setting has is a problem: most likely a typo.
    if (state.checking) state.problems++;
    // The next entries after this one.
    while (*envp != unknown) envp++;
    envp++;
  }
}

}  // namespace

void configure(bool checking) {
  const char* v = process::setting("ZEVO_EXPLAIN=");
  const env::Flag f = env::read_flag(v);
  state.checking = checking;
  state.on = checking || f != env::Flag::kOff;
  if (f == env::Flag::kMalformed) problem(2, "ZEVO_EXPLAIN=", v, env::kFlagGrammar);
  if (state.on) name_unknown_settings();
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

namespace {
// Room for a name and a form of the wire table (wires_test bounds them) and
// a rule.
u8 form_text[320];
}  // namespace

void cause_form(i64 wire, const u8* request, i64 n, const char* rule) {
  const wires::Wire* row = wires::find(wire);
  i64 p = 0;
  if (row != nullptr) {
    p = text::append(form_text, p, row->name, text::length(row->name));
    p = text::append(form_text, p, " takes ");
    p = text::append(form_text, p, row->form, text::length(row->form));
  }
  if (rule != nullptr) {
    i64 r = text::length(rule);
    if (r > 160) r = 160;
    p = text::append(form_text, p, rule, r);
  }
  p = text::append(form_text, p, ", not");
  form_text[p] = 0;
  cause((const char*)form_text, request, n);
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

void problem(i64 status, const char* what, const char* detail, const char* after, i64 err) {
  cause(what, detail, after, err);
  problem(status);
}

void problem(i64 status) {
  say();
  if (!state.checking) io::exit(status);
  state.problems++;
  state.what = nullptr;
}

void say_and_forget() {
  say();
  state.what = nullptr;
}

void note(const u8* text, i64 n) {
  if (!state.on) return;
  const State kept = state;
  cause("", text, n, nullptr, 0);
  state.bare = true;
  say();
  state = kept;
}

void exit(i64 status, const char* what, const char* detail, const char* after) {
  cause(what, detail, after);
  say();
  io::exit(status);
}

}  // namespace zevo::explain
