// node-console: the node's web console, served as a fixed set of static files.
//
// HTTP/1.1 on 0.0.0.0:18714, one request per connection, many connections at
// once: one loop waits for every connection and the listener together (the
// network wait, wire 48) and moves each connection a step when it is ready,
// so a client that is silent, slow to send or slow to read delays nobody
// else. Each connection keeps its own deadlines: 2 s to send its request
// (then it gets the 404 answer), and 1 s of no progress while its answer is
// sent (then it is dropped).
//
// The first bytes a connection sends arrive as hexadecimal text; they are
// routed by comparing them with the hexadecimal forms of eight request-line
// prefixes. A match is answered with the file and a fixed set of security
// headers, everything else with 404. Files are opened when the request is
// routed and their bytes go from the file to the connection without a copy
// (wire 49): any bytes, any size; a file that is missing, not a regular file
// or outside the granted roots gets 404. After 1000 connections the entry
// function returns 0 (the service is started again).
//
// No client can end the service. The console holds at most as many
// connections as the runtime's handle table has room for beside the
// listener (the wait's "handles" query tells its size), so it never asks
// for a handle it does not have: while every slot is taken it simply stops
// waiting on the listener, and clients wait in the kernel's queue until one
// of its connections closes. When the process has no descriptor free, the
// accept answers "busy" and the listener rests until a connection closes or
// 100 ms pass; a file that cannot be opened for want of descriptors gets
// 503 (retry after a second), never 404; a file that ends before its size
// ends its connection, so the client sees a short body and a close.
//
// Memory: every loop iteration runs between a scope mark and its release;
// what outlives an iteration is made once at start-up or kept as plain words
// in the connection table, so memory stays flat however long the run.
#include "runtime/contract/zevo.h"

namespace {

// ---- constant texts -----------------------------------------------------------

constexpr char kDigits[] = ZV_HEX_DIGITS;

// Hexadecimal text of a constant byte string, made at compile time: the fixed
// parts of the responses and the request prefixes are used as they stand.
template <unsigned long N>
struct Hex {
  char s[2 * N - 1];
  constexpr Hex(const char (&in)[N]) : s{} {
    for (unsigned long i = 0; i + 1 < N; i++) {
      unsigned char b = (unsigned char)in[i];
      s[2 * i] = kDigits[b >> 4];
      s[2 * i + 1] = kDigits[b & 15];
    }
    s[2 * N - 2] = 0;
  }
  static constexpr zv_word length = 2 * (zv_word)(N - 1);
};

#define NC_TAIL                                                                              \
  "\r\nConnection: close\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n"  \
  "Referrer-Policy: no-referrer\r\nContent-Security-Policy: default-src 'none'; script-src " \
  "'self'; style-src 'self'; img-src 'self' blob:; connect-src 'none'; font-src 'none'; "    \
  "object-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'\r\n\r\n"
// Response head up to the body length: status and content type.
#define NC_HEAD(status, type) "HTTP/1.1 " status "\r\nContent-Type: " type "\r\nContent-Length: "
#define NC_HTML "text/html; charset=utf-8"
#define NC_CSS "text/css; charset=utf-8"
#define NC_JS "text/javascript; charset=utf-8"

constexpr Hex kTail(NC_TAIL);
constexpr Hex kHeadHtml(NC_HEAD("200 OK", NC_HTML));
constexpr Hex kHeadCss(NC_HEAD("200 OK", NC_CSS));
constexpr Hex kHeadJs(NC_HEAD("200 OK", NC_JS));
constexpr Hex kHeadManifest(NC_HEAD("200 OK", "application/manifest+json"));
constexpr Hex kHeadSvg(NC_HEAD("200 OK", "image/svg+xml"));
// The 404 answer, head and body, goes out in one write.
constexpr Hex kNotFound(NC_HEAD("404 Not Found", "text/plain") "10" NC_TAIL "Not found\n");
// The answer when a listed file cannot be opened for want of descriptors:
// the same headers, and a second to wait before trying again.
constexpr Hex kUnavailable(NC_HEAD("503 Service Unavailable",
                                   "text/plain") "20\r\nRetry-After: 1" NC_TAIL
                                                 "Service unavailable\n");

constexpr Hex kGetRoot("GET / HTTP/1.");
constexpr Hex kGetIndex("GET /index.html HTTP/1.");
constexpr Hex kGetCss("GET /console.css HTTP/1.");
constexpr Hex kGetJs("GET /console.js HTTP/1.");
constexpr Hex kGetManifest("GET /manifest.json HTTP/1.");
constexpr Hex kGetIcon("GET /favicon.svg HTTP/1.");
constexpr Hex kGetClientRuntime("GET /selmir-client-runtime.js HTTP/1.");
constexpr Hex kGetClientConsent("GET /selmir-client-consent.css HTTP/1.");

// Every answer's head goes out in one write, far below a write's 16384 bytes.
static_assert((kHeadManifest.length + kTail.length) / 2 + 19 < 4096, "head fits one write");
static_assert(kNotFound.length / 2 < 4096, "404 answer fits one write");
static_assert(kUnavailable.length / 2 < 4096, "503 answer fits one write");

// The end of a request head, "\r\n\r\n", as hexadecimal text.
constexpr Hex kHeadEnd("\r\n\r\n");

#define NC_HEX(h) h.s, h.length
#define NC_TEXT(s) s, (zv_word)(sizeof(s) - 1)

// The asset table: the only files ever served. Selmir client files are read
// from /runtime/src/, every other one from the asset directory.
struct Asset {
  const char* prefix;  // hexadecimal text of the request-line prefix
  zv_word prefix_len;
  const char* name;  // file name
  zv_word name_len;
  bool client_file;  // read from /runtime/src/
  const char* head;  // hexadecimal text of the head up to the length
  zv_word head_len;
};

constexpr Asset kAssets[] = {
    {NC_HEX(kGetRoot), NC_TEXT("index.html"), false, NC_HEX(kHeadHtml)},
    {NC_HEX(kGetIndex), NC_TEXT("index.html"), false, NC_HEX(kHeadHtml)},
    {NC_HEX(kGetCss), NC_TEXT("console.css"), false, NC_HEX(kHeadCss)},
    {NC_HEX(kGetJs), NC_TEXT("console.js"), false, NC_HEX(kHeadJs)},
    {NC_HEX(kGetManifest), NC_TEXT("manifest.json"), false, NC_HEX(kHeadManifest)},
    {NC_HEX(kGetIcon), NC_TEXT("favicon.svg"), false, NC_HEX(kHeadSvg)},
    {NC_HEX(kGetClientRuntime), NC_TEXT("selmir-client-runtime.js"), true, NC_HEX(kHeadJs)},
    {NC_HEX(kGetClientConsent), NC_TEXT("selmir-client-consent.css"), true, NC_HEX(kHeadCss)},
};
constexpr int kAssetCount = sizeof(kAssets) / sizeof(kAssets[0]);

constexpr char kClientDir[] = "/runtime/src";

// Where the console listens (a socket unit's socket for it, when passed).
constexpr char kEndpoint[] = "0.0.0.0:18714";

// Words that make the filesystem operation read a request as something other
// than a plain path (a write, an append, an existence test, a refusal).
constexpr const char* kRequestWords[] = {ZV_FS_REQUEST_WORDS};

// ---- limits ---------------------------------------------------------------------

// A run serves this many connections, then returns 0 and is started again.
constexpr zv_word kConnections = 1000;
// Connections open at once, at most. Each takes a network handle: the
// deployed configuration grants ZEVO_NET_HANDLES=1024 (this many and the
// listener); a smaller table gives fewer slots (its size less the listener),
// and a table of fewer than 2 handles cannot serve at all.
constexpr int kSlots = 1000;
constexpr zv_word kMinHandles = 2;
// Highest handle number a connection can get: handles are given lowest free
// first, so with at most kSlots connections and one listener open, no
// number is higher.
constexpr int kMaxHandle = kSlots + 1;
// A client has 2 s from its connection to its first bytes.
constexpr zv_word kRequestMs = 2000;
// While an answer is sent, a connection that takes nothing for 1 s is dropped.
constexpr zv_word kStallMs = 1000;
// The longest a wait lasts with nothing to time.
constexpr zv_word kIdleWaitMs = 30000;
// Connections accepted in one go before the others get a turn.
constexpr int kAcceptBatch = 32;
// After an accept answered "busy" (no descriptor free), the listener is left
// out of the waits until a connection closes, or this long.
constexpr zv_word kBusyRestMs = 100;
// The console reads a request once, at most this much: a request that fits
// it and ends its head there needs no drain.
constexpr zv_word kFirstReadBytes = 4096;
// Each read of a drain.
constexpr zv_word kDrainReadBytes = 16384;
// What a client sent beyond its first read is read and dropped before the
// connection closes (a close over unread bytes would reset the connection
// and could cut its answer short), up to this much and this long.
constexpr zv_word kDrainBytes = 65536;
constexpr zv_word kDrainMs = 1000;
// At the end of a run, a connection that has sent nothing yet gets this long
// to do so (a client's request right after its connection) before it is
// closed.
constexpr zv_word kEndGraceMs = 50;

// Router self-test: sample request lines and the asset names they must give.
struct RouteSample {
  const char* hex;
  zv_word hex_len;
  const char* expect;
  zv_word expect_len;
};
constexpr Hex kSample1("GET / HTTP/1.1\r\n");
constexpr Hex kSample2("GET /console.js HTTP/1.1\r\n");
constexpr Hex kSample3("GET /../observation.json HTTP/1.1\r\n");
constexpr Hex kSample4("GET /selmir-client-runtime.js HTTP/1.1\r\n");
constexpr Hex kSample5("GET /selmir-client-consent.css HTTP/1.1\r\n");
constexpr Hex kSample6("POST / HTTP/1.1\r\n");
constexpr Hex kSample7("GET /api/status HTTP/1.1\r\n");
constexpr Hex kSample8("GET /console.js?x=1 HTTP/1.1\r\n");
constexpr RouteSample kRouteSamples[] = {
    {NC_HEX(kSample1), NC_TEXT("index.html")},
    {NC_HEX(kSample2), NC_TEXT("console.js")},
    {NC_HEX(kSample3), NC_TEXT("")},
    {NC_HEX(kSample4), NC_TEXT("selmir-client-runtime.js")},
    {NC_HEX(kSample5), NC_TEXT("selmir-client-consent.css")},
    {NC_HEX(kSample6), NC_TEXT("")},
    {NC_HEX(kSample7), NC_TEXT("")},
    {NC_HEX(kSample8), NC_TEXT("")},
};

// Count self-test: position 10, chunk end 20.
struct CountSample {
  const char* reply;
  zv_word reply_len;
  zv_word expect;
};
constexpr CountSample kCountSamples[] = {
    {NC_TEXT("3"), 13},  {NC_TEXT("10"), 20},    {NC_TEXT("0"), -1},
    {NC_TEXT("11"), -1}, {NC_TEXT("reset"), -1}, {NC_TEXT("-1"), -1},
};

// ---- state -----------------------------------------------------------------------

// Strings made once, before the first iteration's scope mark, so they stay
// valid for the whole run.
struct Texts {
  zv_word prefix[kAssetCount];     // request-line prefixes, hexadecimal
  zv_word head[kAssetCount];       // head up to the length, hexadecimal
  zv_word send_path[kAssetCount];  // " " + the file's path; 0: never served
  zv_word handle[kMaxHandle + 1];  // "7"
  zv_word wait_r[kMaxHandle + 1];  // "7r "
  zv_word wait_w[kMaxHandle + 1];  // "7w "
  zv_word digit_hex[10];           // "30" .. "39"
  zv_word tail, not_found, unavailable, head_end;
  zv_word space, read_first, read_drain, accept_now;
  zv_word timeout, reset, busy, zero, empty;
};

enum Phase { kReading, kSending, kDraining };

// Conn::asset of the answers that are not a file.
constexpr int kNotFoundAnswer = -1;
constexpr int kUnavailableAnswer = -2;

// What a step leaves of a connection: the loop closes it, nothing deeper.
enum class Step { kKeep, kClose };

// One open connection, as plain words: nothing in it depends on a scope.
struct Conn {
  zv_word handle;  // network handle; 0: the slot is free
  Phase phase;
  zv_word accepted;   // clock reading at the accept
  zv_word deadline;   // when the connection is dealt with unless it moves first
  int asset;          // answered file, or kNotFoundAnswer, kUnavailableAnswer
  zv_word size;       // body length of a file answer
  zv_word head_sent;  // bytes of the head (or the whole 404 or 503 answer) sent
  zv_word body_sent;
  bool drain;  // read what else the client sent before closing
  zv_word drained;
};

// The connection slots: which are free, which are open (in no particular
// order), and the slot of each handle.
struct Slots {
  int slot_of[kMaxHandle + 1];  // connection slot of a handle, -1 if none
  int free_slot[kSlots];        // stack of free slots
  int free_count;
  int open[kSlots];
  int open_count;
  int open_at[kSlots];  // where a slot in use stands in open
};

struct Console {
  Texts x;
  Conn conn[kSlots];
  Slots slots;
  int capacity;        // slots in use at most: kSlots, or fewer for a small table
  zv_word listener;    // its handle string
  zv_word accepted;    // connections accepted in this run
  zv_word now;         // the clock at the end of the last wait
  zv_word rest_until;  // no accept before this clock reading ("busy"); 0: none
};

zv_word lit(zv_table* t, const char* s, zv_word n) {
  ZV_FUEL(t);
  return zv_lit_n(t, s, n);
}

zv_word cat(zv_table* t, zv_word a, zv_word b) {
  ZV_FUEL(t);
  return t->str_concat(t, a, b);
}

bool same(zv_table* t, zv_word a, zv_word b) {
  ZV_FUEL(t);
  return t->str_eq(t, a, b) == 1;
}

// ---- decimal text ------------------------------------------------------------------

// acc followed by the decimal digits of n >= 0.
zv_word decimal_append(zv_table* t, zv_word acc, zv_word n) {
  ZV_FUEL(t);
  if (n >= 10) acc = decimal_append(t, acc, zv_div(n, 10));
  return cat(t, acc, lit(t, kDigits + zv_rem(n, 10), 1));
}

// acc followed by the hexadecimal text of the decimal digits of n >= 0.
zv_word decimal_hex_append(zv_table* t, const Texts& x, zv_word acc, zv_word n) {
  ZV_FUEL(t);
  if (n >= 10) acc = decimal_hex_append(t, x, acc, zv_div(n, 10));
  return cat(t, acc, x.digit_hex[zv_rem(n, 10)]);
}

// The value of the decimal digits of s from position i on, stopping at the
// first other byte; *end gets that position. -1 when there is no digit.
zv_word parse_decimal(zv_table* t, zv_word s, zv_word i, zv_word* end) {
  ZV_FUEL(t);
  zv_word n = t->str_len(t, s);
  zv_word v = 0;
  zv_word start = i;
  for (; i < n; i++) {
    ZV_FUEL(t);
    zv_word c = t->str_char_at(t, s, i);
    if (c < '0' || c > '9') break;
    v = v * 10 + (c - '0');
  }
  *end = i;
  return i == start ? -1 : v;
}

// ---- routing and the count check -----------------------------------------------

// Index of the first asset whose prefix the request's hexadecimal text begins
// with, or -1. Error words and the empty reply never match a prefix.
int route(zv_table* t, const Texts& x, zv_word request) {
  ZV_FUEL(t);
  zv_word n = t->str_len(t, request);
  for (int i = 0; i < kAssetCount; i++) {
    ZV_FUEL(t);
    zv_word m = kAssets[i].prefix_len;
    if (n >= m && same(t, t->str_slice(t, request, 0, m), x.prefix[i])) return i;
  }
  return -1;
}

// The reply of a write: 1 to 5 decimal digits for n, 1 <= n <= end - pos.
// The new position, or -1 for anything else (an error word, "0", a sign, a
// count beyond the chunk).
zv_word count_check(zv_table* t, zv_word pos, zv_word end, zv_word reply) {
  ZV_FUEL(t);
  zv_word len = t->str_len(t, reply);
  if (len < 1 || len > 5) return -1;
  zv_word n = 0;
  for (zv_word i = 0; i < len; i++) {
    ZV_FUEL(t);
    zv_word ch = t->str_char_at(t, reply, i);
    if (ch < '0' || ch > '9') return -1;  // also stops before any multi-byte character
    n = n * 10 + (ch - '0');
  }
  if (n < 1 || n > end - pos) return -1;
  return pos + n;
}

// A write's count, or 0 for "0" and every error word: only a positive count
// is progress.
zv_word written(zv_table* t, zv_word reply, zv_word most) {
  ZV_FUEL(t);
  zv_word next = count_check(t, 0, most, reply);
  return next < 0 ? 0 : next;
}

// ---- slots ---------------------------------------------------------------------------

// Every slot free; `capacity` of them can be taken.
void slots_reset(zv_table* t, Slots& sl, int capacity) {
  ZV_FUEL(t);
  for (int h = 0; h <= kMaxHandle; h++) {
    ZV_FUEL(t);
    sl.slot_of[h] = -1;
  }
  sl.free_count = 0;
  sl.open_count = 0;
  for (int s = capacity - 1; s >= 0; s--) {
    ZV_FUEL(t);
    sl.free_slot[sl.free_count++] = s;
  }
}

// Takes a free slot for handle h (the caller has checked one is free).
int slot_take(zv_table* t, Slots& sl, zv_word h) {
  ZV_FUEL(t);
  const int s = sl.free_slot[--sl.free_count];
  sl.slot_of[h] = s;
  sl.open_at[s] = sl.open_count;
  sl.open[sl.open_count++] = s;
  return s;
}

// Gives slot s of handle h back; the last open slot moves into its place.
void slot_give(zv_table* t, Slots& sl, int s, zv_word h) {
  ZV_FUEL(t);
  sl.slot_of[h] = -1;
  sl.free_slot[sl.free_count++] = s;
  const int last = sl.open[--sl.open_count];
  sl.open[sl.open_at[s]] = last;
  sl.open_at[last] = sl.open_at[s];
}

// ---- connections ---------------------------------------------------------------------

// Opens a connection on an accepted handle; its slot.
int open_conn(zv_table* t, Console& c, zv_word h) {
  ZV_FUEL(t);
  const int s = slot_take(t, c.slots, h);
  c.conn[s] = Conn{h, kReading, c.now, c.now + kRequestMs, -1, 0, 0, 0, false, 0};
  c.accepted++;
  return s;
}

// Closes a connection and frees its slot: the one place a connection ends.
// Its descriptors are free again, so a resting listener is waited on again.
void close_conn(zv_table* t, Console& c, int s) {
  ZV_FUEL(t);
  Conn& k = c.conn[s];
  zv_host(t, ZV_WIRE_NET_WRITE, c.x.handle[k.handle]);  // close
  slot_give(t, c.slots, s, k.handle);
  k.handle = 0;
  c.rest_until = 0;
}

// Once the answer is out: read what the client sent beyond its first read
// (bounded). A read that finds nothing now waits for the next readiness; the
// end of the client's stream, an error or too much ends the connection.
Step drain(zv_table* t, Console& c, int s) {
  ZV_FUEL(t);
  Conn& k = c.conn[s];
  const Texts& x = c.x;
  for (;;) {
    ZV_FUEL(t);
    zv_word got = zv_host(t, ZV_WIRE_NET_READ, cat(t, x.handle[k.handle], x.read_drain));
    if (same(t, got, x.timeout)) return Step::kKeep;
    zv_word n = t->str_len(t, got);
    if (n == 0 || same(t, got, x.reset)) return Step::kClose;
    k.drained += zv_div(n, 2);
    if (k.drained > kDrainBytes) return Step::kClose;
  }
}

// The answer is out: drain, or end the connection.
Step finish(zv_table* t, Console& c, int s) {
  ZV_FUEL(t);
  Conn& k = c.conn[s];
  if (!k.drain) return Step::kClose;
  k.phase = kDraining;
  k.deadline = c.now + kDrainMs;
  return drain(t, c, s);
}

// The head of the answer (the whole 404 or 503 answer), as hexadecimal text.
zv_word head_hex(zv_table* t, const Texts& x, const Conn& k) {
  ZV_FUEL(t);
  if (k.asset == kNotFoundAnswer) return x.not_found;
  if (k.asset == kUnavailableAnswer) return x.unavailable;
  return cat(t, decimal_hex_append(t, x, x.head[k.asset], k.size), x.tail);
}

// Moves the answer on as far as the connection takes it now: the rest of the
// head, then the file. Progress moves the stall deadline; a failed write or
// file ends the connection.
Step send_more(zv_table* t, Console& c, int s) {
  ZV_FUEL(t);
  Conn& k = c.conn[s];
  const Texts& x = c.x;
  const zv_word h = k.handle;
  zv_word head = head_hex(t, x, k);
  zv_word head_len = zv_div(t->str_len(t, head), 2);
  bool moved = false;
  if (k.head_sent < head_len) {
    zv_word rest = t->str_slice(t, head, 2 * k.head_sent, 2 * head_len);
    zv_word reply = zv_host(t, ZV_WIRE_NET_WRITE, cat(t, cat(t, x.handle[h], x.space), rest));
    zv_word n = written(t, reply, head_len - k.head_sent);
    if (n == 0 && !same(t, reply, x.zero)) return Step::kClose;
    k.head_sent += n;
    moved = n > 0;
  }
  if (k.head_sent == head_len && k.asset >= 0) {
    while (k.body_sent < k.size) {
      ZV_FUEL(t);
      zv_word reply = zv_host(t, ZV_WIRE_NET_SEND_FILE, x.handle[h]);
      zv_word end;
      zv_word n = parse_decimal(t, reply, 0, &end);
      // reset, failed (the file ended before its size: the client sees a
      // short body and the close), done before the whole size went
      if (n < 0 || end != t->str_len(t, reply)) return Step::kClose;
      if (n == 0) break;
      k.body_sent += n;
      moved = true;
    }
  }
  if (moved) k.deadline = c.now + kStallMs;
  if (k.head_sent == head_len && (k.asset < 0 || k.body_sent == k.size)) return finish(t, c, s);
  return Step::kKeep;
}

// Whether the request fit its first read and ended its head there: then the
// client has nothing more to send, and the connection needs no drain.
bool complete_head(zv_table* t, const Texts& x, zv_word request) {
  ZV_FUEL(t);
  zv_word n = t->str_len(t, request);
  zv_word m = t->str_len(t, x.head_end);
  return n >= m && n < 2 * kFirstReadBytes &&
         same(t, t->str_slice(t, request, n - m, n), x.head_end);
}

// The request's first bytes (or an error word, or "" at the end of the
// client's stream): route them, attach the file, start the answer. A file
// the runtime had no descriptor for ("busy") gets 503, not 404.
Step answer(zv_table* t, Console& c, int s, zv_word request) {
  ZV_FUEL(t);
  Conn& k = c.conn[s];
  const Texts& x = c.x;
  int a = route(t, x, request);
  k.asset = kNotFoundAnswer;
  if (a >= 0 && x.send_path[a] != 0) {
    zv_word reply = zv_host(t, ZV_WIRE_NET_SEND_FILE, cat(t, x.handle[k.handle], x.send_path[a]));
    zv_word end;
    zv_word size = parse_decimal(t, reply, 0, &end);
    if (size >= 0 && end == t->str_len(t, reply)) {
      k.asset = a;
      k.size = size;
    } else if (same(t, reply, x.busy)) {
      k.asset = kUnavailableAnswer;
    }
  }
  k.drain = !complete_head(t, x, request);
  k.phase = kSending;
  k.head_sent = k.body_sent = k.drained = 0;
  k.deadline = c.now + kStallMs;
  return send_more(t, c, s);
}

// A connection in its reading phase may have its request: read once (the
// console reads exactly once and never waits for the end of the head).
Step try_read(zv_table* t, Console& c, int s) {
  ZV_FUEL(t);
  Conn& k = c.conn[s];
  zv_word got = zv_host(t, ZV_WIRE_NET_READ, cat(t, c.x.handle[k.handle], c.x.read_first));
  if (same(t, got, c.x.timeout)) return Step::kKeep;  // nothing yet
  return answer(t, c, s, got);
}

// Moves a ready connection a step, by its phase.
Step step(zv_table* t, Console& c, int s) {
  ZV_FUEL(t);
  switch (c.conn[s].phase) {
    case kReading: return try_read(t, c, s);
    case kSending: return send_more(t, c, s);
    case kDraining: return drain(t, c, s);
  }
  return Step::kClose;
}

// Accepts waiting clients, a batch at a time, while slots are free; each
// new connection reads at once (its first bytes are usually there). A
// "busy" accept (no descriptor free) rests the listener: the client stays
// queued, and the listener, ready all the while, would otherwise wake every
// wait at once.
void accept_some(zv_table* t, Console& c) {
  ZV_FUEL(t);
  for (int i = 0; i < kAcceptBatch && c.slots.free_count > 0 && c.accepted < kConnections; i++) {
    ZV_FUEL(t);
    zv_word got = zv_host(t, ZV_WIRE_NET_ACCEPT, cat(t, c.listener, c.x.accept_now));
    if (same(t, got, c.x.timeout)) return;
    if (same(t, got, c.x.busy)) {
      c.rest_until = c.now + kBusyRestMs;
      return;
    }
    zv_word end;
    zv_word h = parse_decimal(t, got, 0, &end);
    if (h < 1 || h > kMaxHandle) return;  // cannot happen: handles go lowest first
    const int s = open_conn(t, c, h);
    if (try_read(t, c, s) == Step::kClose) close_conn(t, c, s);
  }
}

// A connection whose deadline passed: a silent client gets the 404 answer,
// except at the end of a run, when it is closed; a stalled answer or drain
// is dropped.
Step expire(zv_table* t, Console& c, int s) {
  ZV_FUEL(t);
  Conn& k = c.conn[s];
  if (k.phase == kReading && c.accepted < kConnections) return answer(t, c, s, c.x.timeout);
  return Step::kClose;
}

// ---- the loop ------------------------------------------------------------------------

// The wait request: every open connection with the direction it waits for,
// the listener while clients may still come and a slot is free (unless it
// rests after a "busy" accept), and the time-out to the nearest deadline
// (the end of the rest among them).
zv_word wait_request(zv_table* t, const Console& c, bool listening) {
  ZV_FUEL(t);
  const Texts& x = c.x;
  zv_word r = x.empty;
  const bool room = listening && c.slots.free_count > 0;
  const bool resting = room && c.now < c.rest_until;
  if (room && !resting) r = cat(t, cat(t, r, c.listener), lit(t, NC_TEXT("r ")));
  zv_word nearest = resting ? c.rest_until : c.now + kIdleWaitMs;
  for (int i = 0; i < c.slots.open_count; i++) {
    ZV_FUEL(t);
    const Conn& k = c.conn[c.slots.open[i]];
    r = cat(t, r, k.phase == kSending ? x.wait_w[k.handle] : x.wait_r[k.handle]);
    if (k.deadline < nearest) nearest = k.deadline;
  }
  zv_word wait = nearest - c.now;
  return decimal_append(t, r, wait < 0 ? 0 : wait);
}

// Takes the wait's reply: the clock, then the ready entries ("123 1r 7w").
// Moves every ready connection a step; accepts when the listener is ready.
void take_ready(zv_table* t, Console& c, zv_word reply) {
  ZV_FUEL(t);
  zv_word n = t->str_len(t, reply);
  zv_word i;
  zv_word now = parse_decimal(t, reply, 0, &i);
  if (now >= 0) c.now = now;
  bool listener_ready = false;
  while (i < n) {
    ZV_FUEL(t);
    zv_word h = parse_decimal(t, reply, i + 1, &i);
    i++;  // the direction letter
    if (h < 1 || h > kMaxHandle) continue;
    int s = c.slots.slot_of[h];
    if (s < 0) {
      listener_ready = true;  // the only other handle waited for
      continue;
    }
    if (step(t, c, s) == Step::kClose) close_conn(t, c, s);
  }
  if (listener_ready) accept_some(t, c);
}

void expire_due(zv_table* t, Console& c) {
  ZV_FUEL(t);
  // Backwards: a connection closed here moves the last one into its place.
  for (int i = c.slots.open_count - 1; i >= 0; i--) {
    ZV_FUEL(t);
    if (i >= c.slots.open_count) continue;
    const int s = c.slots.open[i];
    if (c.conn[s].deadline <= c.now && expire(t, c, s) == Step::kClose) close_conn(t, c, s);
  }
}

// At the end of a run nobody new is accepted; a connection that has sent
// nothing gets a short grace, not its full 2 s.
void end_of_run(zv_table* t, Console& c) {
  ZV_FUEL(t);
  for (int i = 0; i < c.slots.open_count; i++) {
    ZV_FUEL(t);
    Conn& k = c.conn[c.slots.open[i]];
    if (k.phase != kReading) continue;
    zv_word grace = k.accepted + kEndGraceMs;
    if (grace < k.deadline) k.deadline = grace;
  }
}

zv_word serve(zv_table* t, Console& c) {
  ZV_FUEL(t);
  bool ending = false;
  for (;;) {
    ZV_FUEL(t);
    const bool listening = c.accepted < kConnections;
    if (!listening && !ending) {
      ending = true;
      end_of_run(t, c);
    }
    if (!listening && c.slots.open_count == 0) return 0;
    t->scope_mark(t);
    zv_word reply = zv_host(t, ZV_WIRE_NET_WAIT, wait_request(t, c, listening));
    take_ready(t, c, reply);
    expire_due(t, c);
    t->scope_release(t);
  }
}

// ---- start-up ------------------------------------------------------------------------

void make_texts(zv_table* t, Texts& x) {
  ZV_FUEL(t);
  for (int i = 0; i < kAssetCount; i++) {
    ZV_FUEL(t);
    x.prefix[i] = lit(t, kAssets[i].prefix, kAssets[i].prefix_len);
    x.head[i] = lit(t, kAssets[i].head, kAssets[i].head_len);
    x.send_path[i] = 0;
  }
  x.empty = lit(t, NC_TEXT(""));
  x.handle[0] = x.wait_r[0] = x.wait_w[0] = x.empty;
  zv_word r = lit(t, NC_TEXT("r ")), w = lit(t, NC_TEXT("w "));
  for (zv_word h = 1; h <= kMaxHandle; h++) {
    ZV_FUEL(t);
    x.handle[h] = decimal_append(t, x.empty, h);
    x.wait_r[h] = cat(t, x.handle[h], r);
    x.wait_w[h] = cat(t, x.handle[h], w);
  }
  for (int d = 0; d < 10; d++) {
    ZV_FUEL(t);
    x.digit_hex[d] = lit(t, kDigits + 3, 1);  // "3", then the digit's own
    x.digit_hex[d] = cat(t, x.digit_hex[d], lit(t, kDigits + d, 1));
  }
  x.tail = lit(t, NC_HEX(kTail));
  x.not_found = lit(t, NC_HEX(kNotFound));
  x.unavailable = lit(t, NC_HEX(kUnavailable));
  x.head_end = lit(t, NC_HEX(kHeadEnd));
  x.space = lit(t, NC_TEXT(" "));
  // Reads: " <limit> 0", taken at once.
  x.read_first = cat(t, decimal_append(t, x.space, kFirstReadBytes), lit(t, NC_TEXT(" 0")));
  x.read_drain = cat(t, decimal_append(t, x.space, kDrainReadBytes), lit(t, NC_TEXT(" 0")));
  x.accept_now = lit(t, NC_TEXT(" 0"));
  x.timeout = lit(t, NC_TEXT("timeout"));
  x.reset = lit(t, NC_TEXT("reset"));
  x.busy = lit(t, NC_TEXT("busy"));
  x.zero = lit(t, NC_TEXT("0"));
}

bool route_self_test(zv_table* t, const Texts& x) {
  ZV_FUEL(t);
  for (const RouteSample& s : kRouteSamples) {
    ZV_FUEL(t);
    int a = route(t, x, lit(t, s.hex, s.hex_len));
    zv_word got = a < 0 ? x.empty : lit(t, kAssets[a].name, kAssets[a].name_len);
    if (!same(t, got, lit(t, s.expect, s.expect_len))) return false;
  }
  return true;
}

bool count_self_test(zv_table* t) {
  ZV_FUEL(t);
  for (const CountSample& s : kCountSamples) {
    ZV_FUEL(t);
    if (count_check(t, 10, 20, lit(t, s.reply, s.reply_len)) != s.expect) return false;
  }
  return true;
}

// Whether a directory can be put in front of a file name in a filesystem
// request: it must hold none of the words that change the request's form.
bool plain_path(zv_table* t, zv_word dir) {
  ZV_FUEL(t);
  for (const char* w : kRequestWords) {
    ZV_FUEL(t);
    zv_word n = 0;
    while (w[n] != 0) {
      ZV_FUEL(t);
      n++;
    }
    if (t->str_index_of(t, dir, lit(t, w, n)) >= 0) return false;
  }
  return true;
}

// The send-file path of every asset (" " + base directory + "/" + name).
// An asset directory holding a request word serves nothing from it.
void make_paths(zv_table* t, Texts& x, zv_word dir) {
  ZV_FUEL(t);
  bool dir_ok = plain_path(t, dir);
  zv_word client_dir = lit(t, NC_TEXT(kClientDir));
  zv_word slash = lit(t, NC_TEXT("/"));
  for (int i = 0; i < kAssetCount; i++) {
    ZV_FUEL(t);
    const Asset& a = kAssets[i];
    if (!a.client_file && !dir_ok) continue;  // never served
    zv_word base = a.client_file ? client_dir : dir;
    zv_word path = cat(t, cat(t, base, slash), lit(t, a.name, a.name_len));
    x.send_path[i] = cat(t, x.space, path);
  }
}

// ---- start-up checks ----------------------------------------------------------------

// The wires the console uses: files (send-file opens), standard output,
// arguments, and the network's listen, accept, read, write and close, wait
// and send-file.
constexpr zv_word kWires[] = {ZV_WIRE_FS,         ZV_WIRE_STDOUT,     ZV_WIRE_ARGS,
                              ZV_WIRE_NET_LISTEN, ZV_WIRE_NET_ACCEPT, ZV_WIRE_NET_READ,
                              ZV_WIRE_NET_WRITE,  ZV_WIRE_NET_WAIT,   ZV_WIRE_NET_SEND_FILE};

// One explanation line of the console's own (with ZEVO_EXPLAIN=1, and always
// in a check); false, for the caller to return.
bool problem(zv_table* t, zv_word line) {
  ZV_FUEL(t);
  t->explain(t, line);
  return false;
}

// Every wire the console uses is allowed. At a start the first one missing
// ends the run at once with the runtime's own trap and explanation, before
// any client; in a check every missing one is named.
bool wires_allowed(zv_table* t, bool checking) {
  return zv_wires_allowed(t, kWires, sizeof kWires / sizeof kWires[0], checking) != 0;
}

// The handle table holds the listener and at least one client.
bool enough_handles(zv_table* t, zv_word handles) {
  ZV_FUEL(t);
  if (handles >= kMinHandles) return true;
  zv_word line = decimal_append(t, lit(t, NC_TEXT("ZEVO_NET_HANDLES allows ")), handles);
  line = cat(t, line,
             lit(t, NC_TEXT(" network handle(s): the console needs one for its "
                            "listener and one for each client, at least 2")));
  return problem(t, line);
}

// Whether the path (a directory or a file) is there beneath a usable root.
bool reachable(zv_table* t, zv_word path) {
  ZV_FUEL(t);
  zv_word reply = zv_host(t, ZV_WIRE_FS, cat(t, path, lit(t, NC_TEXT(ZV_FS_EXISTS_SEP))));
  return same(t, reply, lit(t, NC_TEXT("1")));
}

// The asset directory lies beneath a usable root. At a start a directory that
// does not ends the run at once: a read of it traps with the runtime's
// explanation (the root it is under was skipped at start, no root grants
// it, it is missing); in a check it is named. A directory holding a request
// word serves nothing, as when the console runs.
bool asset_directory_usable(zv_table* t, zv_word dir, bool checking) {
  ZV_FUEL(t);
  if (!plain_path(t, dir)) {
    return problem(t, cat(t, cat(t, lit(t, NC_TEXT("the asset directory \"")), dir),
                          lit(t, NC_TEXT("\" holds a filesystem request word: nothing is served "
                                         "from it"))));
  }
  // No argument: the directory is empty and the files' paths begin with "/".
  zv_word probe = t->str_len(t, dir) == 0 ? lit(t, NC_TEXT("/")) : dir;
  if (reachable(t, probe)) return true;
  if (!checking) zv_host(t, ZV_WIRE_FS, probe);  // traps, naming why
  return problem(t, cat(t, cat(t, lit(t, NC_TEXT("the asset directory \"")), dir),
                        lit(t, NC_TEXT("\" is missing or under no usable root in "
                                       "ZEVO_CAP_RESOURCES_35"))));
}

// In a check: every listed file is there to be served.
bool assets_present(zv_table* t, const Texts& x) {
  ZV_FUEL(t);
  bool ok = true;
  for (int i = 0; i < kAssetCount; i++) {
    ZV_FUEL(t);
    if (x.send_path[i] == 0) continue;
    zv_word path = t->str_slice(t, x.send_path[i], 1, t->str_len(t, x.send_path[i]));
    if (reachable(t, path)) continue;
    ok = problem(t, cat(t, cat(t, lit(t, NC_TEXT("the asset \"")), path),
                        lit(t, NC_TEXT("\" cannot be served: it is missing or under no usable "
                                       "root (it is answered 404)"))));
  }
  return ok;
}

// "node-console --check ASSET_DIR": the runtime has checked its settings,
// roots and isolation; here the wires, the handle table, the asset directory
// and files and the listen grant (a listen that binds nothing). 0 when all
// hold, else 2; nothing is started.
zv_word check(zv_table* t, Console& c, zv_word dir) {
  ZV_FUEL(t);
  bool ok = wires_allowed(t, true);
  if (zv_allowed(t, ZV_WIRE_NET_WAIT)) {
    zv_word end;
    const zv_word handles =
        parse_decimal(t, zv_host(t, ZV_WIRE_NET_WAIT, lit(t, NC_TEXT("handles"))), 0, &end);
    ok = enough_handles(t, handles) && ok;
  }
  if (zv_allowed(t, ZV_WIRE_FS)) {
    ok = asset_directory_usable(t, dir, true) && ok;
    make_paths(t, c.x, dir);
    ok = assets_present(t, c.x) && ok;
  }
  if (zv_allowed(t, ZV_WIRE_NET_LISTEN)) {
    zv_word got = zv_host(t, ZV_WIRE_NET_LISTEN, lit(t, NC_TEXT(kEndpoint)));
    ok = same(t, got, lit(t, NC_TEXT("checked"))) && ok;
  }
  return ok ? 0 : 2;
}

Console g_console;

}  // namespace

extern "C" zv_word zevo_main(zv_table* t, zv_word, zv_word, zv_word, zv_word, zv_word) {
  ZV_FUEL(t);
  Console& c = g_console;
  make_texts(t, c.x);
  t->scope_mark(t);
  bool ok = route_self_test(t, c.x) && count_self_test(t);
  t->scope_release(t);
  if (!ok) return 2;

  // "--check ASSET_DIR" checks instead of serving.
  zv_word first = zv_host(t, ZV_WIRE_ARGS, lit(t, NC_TEXT("0")));
  if (same(t, first, lit(t, NC_TEXT("--check"))))
    return check(t, c, zv_host(t, ZV_WIRE_ARGS, lit(t, NC_TEXT("1"))));
  zv_word dir = first;
  // What the console needs is checked before its first client: a missing wire
  // or an unusable asset directory ends the run at once, named.
  wires_allowed(t, false);
  asset_directory_usable(t, dir, false);
  zv_word end;
  t->scope_mark(t);
  const zv_word handles =
      parse_decimal(t, zv_host(t, ZV_WIRE_NET_WAIT, lit(t, NC_TEXT("handles"))), 0, &end);
  t->scope_release(t);
  if (!enough_handles(t, handles)) return 2;
  c.listener = zv_host(t, ZV_WIRE_NET_LISTEN, lit(t, NC_TEXT(kEndpoint)));
  // The handle table's size: a slot for every handle beside the listener's.
  c.capacity = handles - 1 < kSlots ? (int)(handles - 1) : kSlots;
  zv_host(t, ZV_WIRE_STDOUT,
          lit(t, NC_TEXT("Oruvane node console: static assets only; no application API\n")));
  make_paths(t, c.x, dir);

  slots_reset(t, c.slots, c.capacity);
  c.accepted = 0;
  c.rest_until = 0;
  // The clock, from a wait that returns at once.
  t->scope_mark(t);
  c.now = parse_decimal(t, zv_host(t, ZV_WIRE_NET_WAIT, lit(t, NC_TEXT("0"))), 0, &end);
  t->scope_release(t);
  return serve(t, c);
}
