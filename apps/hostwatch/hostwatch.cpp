// hostwatch: observes the Linux machine it runs on.
//
//   hostwatch HOST-LABEL RUN-ID OUTPUT-DIR
//
// Checks its arguments and its own parsing rules, listens on the trigger port
// 127.0.0.1:18716 and takes observations: each one reads /proc/meminfo and
// /proc/uptime, builds a one-line JSON document, replaces OUTPUT-DIR/
// observation.json with it and prints it. Between observations it waits up to
// 15 s for a trigger connection, which it closes at once without a byte; the
// connection makes the next observation follow immediately. After observation
// 2000 it returns 0. Refused arguments (an output directory holding a
// filesystem request word among them) print one line and return 2, before
// anything is read, written or opened.
//
// Application code: reaches the runtime only through the interface table and
// pays one unit of fuel at every function entry and loop iteration.
#include "runtime/contract/zevo.h"

namespace {

constexpr zv_word kFirstSequence = 1;
constexpr zv_word kLastSequence = 2000;
// Tokens go into the document unescaped: the alphabet and the length bound
// are what keep it valid JSON.
constexpr zv_word kTokenMax = 64;

// The document is these seven pieces with the six variable fields between
// them. The lengths are part of the document's contract.
#define PIECE1 "{\"schema\":\"oruvane.node.local-observation.v1\",\"hostLabel\":\""
#define PIECE2 "\",\"runId\":\""
#define PIECE3 "\",\"sequence\":"
#define PIECE4 ",\"linuxUptimeSeconds\":"
#define PIECE5 ",\"memoryTotalKiB\":"
#define PIECE6 ",\"memoryAvailableKiB\":"
#define PIECE7                                                                            \
  ",\"source\":\"native-procfs\",\"scope\":\"linux-vm\",\"enrollment\":\"unregistered\"," \
  "\"signed\":false,\"cellRuntime\":false,\"peerCount\":null,\"cellCount\":null,"         \
  "\"economicState\":\"unconnected\"}\n"
static_assert(sizeof(PIECE1) - 1 == 59 && sizeof(PIECE2) - 1 == 11 && sizeof(PIECE3) - 1 == 13 &&
                  sizeof(PIECE4) - 1 == 22 && sizeof(PIECE5) - 1 == 18 &&
                  sizeof(PIECE6) - 1 == 22 && sizeof(PIECE7) - 1 == 173,
              "document pieces");

#define REFUSAL "hostwatch: invalid local label/run/output; not started\n"

// The trigger port: a connection makes the next observation follow at once.
constexpr char kTrigger[] = "127.0.0.1:18716";

// Words that make a filesystem request something other than its path; the
// output directory is the head of the replace request, so it holds none.
constexpr const char* kRequestWords[] = {ZV_FS_REQUEST_WORDS};

const char kDigits[] = "0123456789";

zv_word host(zv_table* t, zv_word wire, zv_word payload) {
  ZV_FUEL(t);
  return zv_host(t, wire, payload);
}

bool same(zv_table* t, zv_word s, zv_word u) {
  ZV_FUEL(t);
  return t->str_eq(t, s, u) == 1;
}

zv_word concat(zv_table* t, zv_word s, zv_word u) {
  ZV_FUEL(t);
  return t->str_concat(t, s, u);
}

// A token: 1 to 64 bytes, each a-z, 0-9 or "-". Stops at the first other
// byte, so it never steps into a multi-byte character.
bool is_token(zv_table* t, zv_word s) {
  ZV_FUEL(t);
  zv_word n = t->str_len(t, s);
  if (n < 1 || n > kTokenMax) return false;
  for (zv_word i = 0; i < n; i++) {
    ZV_FUEL(t);
    zv_word c = t->str_char_at(t, s, i);
    bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) return false;
  }
  return true;
}

// Whether s contains none of the filesystem request words.
bool plain_path(zv_table* t, zv_word s) {
  ZV_FUEL(t);
  for (const char* w : kRequestWords) {
    ZV_FUEL(t);
    zv_word n = 0;
    while (w[n] != 0) {
      ZV_FUEL(t);
      n++;
    }
    if (t->str_index_of(t, s, zv_lit_n(t, w, n)) >= 0) return false;
  }
  return true;
}

// The digit run after the first occurrence of key in text (after the start
// when the key is empty), past spaces and tabs; "null" when the key or the
// digits are missing. Leading zeros are dropped, keeping one digit, so the
// field is always a valid JSON number. The scan moves over ASCII bytes only,
// so every offset it reads at is a character start.
zv_word field(zv_table* t, zv_word text, zv_word key) {
  ZV_FUEL(t);
  zv_word n = t->str_len(t, text);
  zv_word k = t->str_len(t, key);
  zv_word pos = 0;
  if (k > 0) {
    pos = t->str_index_of(t, text, key);
    if (pos < 0) return ZV_LIT(t, "null");
  }
  zv_word i = pos + k;
  while (i < n) {
    ZV_FUEL(t);
    zv_word c = t->str_char_at(t, text, i);
    if (c != ' ' && c != '\t') break;
    i++;
  }
  zv_word start = i;
  while (i < n) {
    ZV_FUEL(t);
    zv_word c = t->str_char_at(t, text, i);
    if (c < '0' || c > '9') break;
    i++;
  }
  if (i == start) return ZV_LIT(t, "null");
  while (start + 1 < i && t->str_char_at(t, text, start) == '0') {
    ZV_FUEL(t);
    start++;
  }
  return t->str_slice(t, text, start, i);
}

// Decimal text of n >= 0, no leading zeros.
zv_word decimal(zv_table* t, zv_word n) {
  ZV_FUEL(t);
  zv_word p = 1;
  while (zv_div(n, p) >= 10) {
    ZV_FUEL(t);
    p *= 10;
  }
  zv_word s = ZV_LIT(t, "");
  while (p > 0) {
    ZV_FUEL(t);
    s = concat(t, s, zv_lit_n(t, kDigits + zv_rem(zv_div(n, p), 10), 1));
    p = zv_div(p, 10);
  }
  return s;
}

// The program's own rules on fixed samples; false at the first failure.
bool self_test(zv_table* t) {
  ZV_FUEL(t);
  if (!same(t,
            field(t, ZV_LIT(t, "MemTotal:  8192 kB\nMemAvailable: 2048 kB\n"),
                  ZV_LIT(t, "MemTotal:")),
            ZV_LIT(t, "8192")))
    return false;
  if (!same(t, field(t, ZV_LIT(t, "MemAvailable: 2048 kB\n"), ZV_LIT(t, "MemAvailable:")),
            ZV_LIT(t, "2048")))
    return false;
  if (!same(t, field(t, ZV_LIT(t, "123.45 99.0\n"), ZV_LIT(t, "")), ZV_LIT(t, "123"))) return false;
  if (!same(t, field(t, ZV_LIT(t, "missing"), ZV_LIT(t, "MemTotal:")), ZV_LIT(t, "null")))
    return false;
  if (!is_token(t, ZV_LIT(t, "local-mac-linux-vm"))) return false;
  if (is_token(t, ZV_LIT(t, "bad\"label"))) return false;
  if (is_token(t, ZV_LIT(t, ""))) return false;
  return true;
}

// One observation: read both files, build the document, replace the file
// with it and print it. `request` starts as the replace request's head
// (OUTPUT-DIR/observation.jsonWRITE_SEP); the document is appended to a copy
// of it and then taken back out as a slice, so it is built only once.
void observe(zv_table* t, zv_word label, zv_word run, zv_word head, zv_word n) {
  ZV_FUEL(t);
  zv_word meminfo = host(t, ZV_WIRE_FS, ZV_LIT(t, "/proc/meminfo"));
  zv_word uptime = host(t, ZV_WIRE_FS, ZV_LIT(t, "/proc/uptime"));
  zv_word up = field(t, uptime, ZV_LIT(t, ""));
  zv_word total = field(t, meminfo, ZV_LIT(t, "MemTotal:"));
  zv_word avail = field(t, meminfo, ZV_LIT(t, "MemAvailable:"));
  zv_word seq = decimal(t, n);

  zv_word r = concat(t, head, ZV_LIT(t, PIECE1));
  r = concat(t, r, label);
  r = concat(t, r, ZV_LIT(t, PIECE2));
  r = concat(t, r, run);
  r = concat(t, r, ZV_LIT(t, PIECE3));
  r = concat(t, r, seq);
  r = concat(t, r, ZV_LIT(t, PIECE4));
  r = concat(t, r, up);
  r = concat(t, r, ZV_LIT(t, PIECE5));
  r = concat(t, r, total);
  r = concat(t, r, ZV_LIT(t, PIECE6));
  r = concat(t, r, avail);
  r = concat(t, r, ZV_LIT(t, PIECE7));
  zv_word doc = t->str_slice(t, r, t->str_len(t, head), t->str_len(t, r));

  host(t, ZV_WIRE_FS, r);
  host(t, ZV_WIRE_STDOUT, doc);
}

// ---- start-up checks ----------------------------------------------------------------

// The wires hostwatch uses: files, standard output, arguments, and the
// network's listen, accept and close.
constexpr zv_word kWires[] = {ZV_WIRE_FS,         ZV_WIRE_STDOUT,     ZV_WIRE_ARGS,
                              ZV_WIRE_NET_LISTEN, ZV_WIRE_NET_ACCEPT, ZV_WIRE_NET_WRITE};

// One explanation line (with ZEVO_EXPLAIN=1, and always in a check); false,
// for the caller to return.
bool problem(zv_table* t, zv_word line) {
  ZV_FUEL(t);
  t->explain(t, line);
  return false;
}

// "the host label "X" is not a token: ...": what is wrong with the argument.
zv_word token_refusal(zv_table* t, zv_word what, zv_word value) {
  ZV_FUEL(t);
  zv_word line = concat(t, concat(t, what, ZV_LIT(t, " \"")), value);
  return concat(t, line, ZV_LIT(t, "\" is not a token: 1 to 64 bytes, each a-z, 0-9 or \"-\""));
}

// The three arguments by their rules, each refused one named.
bool arguments_valid(zv_table* t, zv_word label, zv_word run, zv_word out) {
  ZV_FUEL(t);
  bool ok = true;
  if (!is_token(t, label)) ok = problem(t, token_refusal(t, ZV_LIT(t, "the host label"), label));
  if (!is_token(t, run)) ok = problem(t, token_refusal(t, ZV_LIT(t, "the run id"), run));
  if (t->str_len(t, out) == 0) {
    ok = problem(t, ZV_LIT(t, "the output directory is empty"));
  } else if (!plain_path(t, out)) {
    ok = problem(t, concat(t, concat(t, ZV_LIT(t, "the output directory \""), out),
                           ZV_LIT(t, "\" holds a filesystem request word such as WRITE_SEP")));
  }
  return ok;
}

// Every wire hostwatch uses is allowed: at a start the first one missing
// ends the run at once with the runtime's own trap and explanation; in a
// check every missing one is named.
bool wires_allowed(zv_table* t, bool checking) {
  return zv_wires_allowed(t, kWires, sizeof kWires / sizeof kWires[0], checking) != 0;
}

// The output directory is there beneath a usable root. At a start one that
// is not ends the run at once: a read of it traps with the runtime's
// explanation; in a check it is named.
bool output_directory_usable(zv_table* t, zv_word out, bool checking) {
  ZV_FUEL(t);
  zv_word reply = host(t, ZV_WIRE_FS, concat(t, out, ZV_LIT(t, ZV_FS_EXISTS_SEP)));
  if (same(t, reply, ZV_LIT(t, "1"))) return true;
  if (!checking) host(t, ZV_WIRE_FS, out);  // traps, naming why
  return problem(t, concat(t, concat(t, ZV_LIT(t, "the output directory \""), out),
                           ZV_LIT(t,
                                  "\" is missing or under no usable root in "
                                  "ZEVO_CAP_RESOURCES_35")));
}

// "hostwatch --check LABEL RUN OUTPUT-DIR": the runtime has checked its
// settings, roots and isolation; here the arguments, the wires, the output
// directory and the listen grant (a listen that binds nothing). 0 when all
// hold, else 2; nothing is observed or written.
zv_word check(zv_table* t) {
  ZV_FUEL(t);
  zv_word label = host(t, ZV_WIRE_ARGS, ZV_LIT(t, "1"));
  zv_word run = host(t, ZV_WIRE_ARGS, ZV_LIT(t, "2"));
  zv_word out = host(t, ZV_WIRE_ARGS, ZV_LIT(t, "3"));
  bool ok = arguments_valid(t, label, run, out) && self_test(t);
  ok = wires_allowed(t, true) && ok;
  if (zv_allowed(t, ZV_WIRE_FS) && t->str_len(t, out) > 0 && plain_path(t, out))
    ok = output_directory_usable(t, out, true) && ok;
  if (zv_allowed(t, ZV_WIRE_NET_LISTEN)) {
    zv_word got = host(t, ZV_WIRE_NET_LISTEN, ZV_LIT(t, kTrigger));
    ok = same(t, got, ZV_LIT(t, "checked")) && ok;
  }
  return ok ? 0 : 2;
}

}  // namespace

extern "C" zv_word zevo_main(zv_table* t, zv_word, zv_word, zv_word, zv_word, zv_word) {
  ZV_FUEL(t);
  zv_word label = host(t, ZV_WIRE_ARGS, ZV_LIT(t, "0"));
  if (same(t, label, ZV_LIT(t, "--check"))) return check(t);
  zv_word run = host(t, ZV_WIRE_ARGS, ZV_LIT(t, "1"));
  zv_word out = host(t, ZV_WIRE_ARGS, ZV_LIT(t, "2"));
  // A refused argument: the line on standard output, and (with
  // ZEVO_EXPLAIN=1) which argument and its rule on standard error.
  if (!arguments_valid(t, label, run, out) || !self_test(t)) {
    host(t, ZV_WIRE_STDOUT, ZV_LIT(t, REFUSAL));
    return 2;
  }
  // What it needs is checked before it starts: a missing wire or an unusable
  // output directory ends the run at once, named.
  wires_allowed(t, false);
  output_directory_usable(t, out, false);

  zv_word listener = host(t, ZV_WIRE_NET_LISTEN, ZV_LIT(t, kTrigger));
  zv_word wait = concat(t, listener, ZV_LIT(t, " 15000"));
  zv_word head = concat(t, concat(t, out, ZV_LIT(t, "/observation.json")), ZV_LIT(t, "WRITE_SEP"));

  // Everything an observation and its wait create is released afterwards:
  // only the values above live across observations, so memory stays flat.
  for (zv_word n = kFirstSequence;; n++) {
    ZV_FUEL(t);
    t->scope_mark(t);
    observe(t, label, run, head, n);
    if (n >= kLastSequence) {
      t->scope_release(t);
      return 0;
    }
    zv_word answer = host(t, ZV_WIRE_NET_ACCEPT, wait);
    if (!same(t, answer, ZV_LIT(t, "timeout"))) host(t, ZV_WIRE_NET_WRITE, answer);
    t->scope_release(t);
  }
}
