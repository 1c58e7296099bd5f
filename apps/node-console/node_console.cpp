// node-console: the node's web console, served as a fixed set of static files.
//
// One request per connection on 0.0.0.0:18714. The first read of a request
// arrives as hexadecimal text; it is routed by comparing it with the
// hexadecimal forms of eight request-line prefixes. A match is answered with
// the file and a fixed set of security headers, everything else with 404.
// After 1000 connections the entry function returns 0.
//
// - Each connection is served between a scope mark and its release: what it
//   creates (request text, file bytes, hexadecimal text) goes with it, so
//   memory use does not grow with the number of connections served.
// - Files are read in the byte-vector form of the filesystem operation and
//   sent byte for byte, whatever their bytes; the encoder reads the bytes
//   straight from the item arena.
// - A listed file that is missing, unreadable or outside the granted roots
//   (existence test first) is answered with 404 and serving goes on.
// - Every answer is read from the file at request time. The encoded text of a
//   small file is kept from its first answer on and sent again as long as the
//   file holds the same bytes; a changed file is encoded afresh.
#include "runtime/interface/zevo.h"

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

// "0000000100020003...fffeffff": the four digits of the byte pair x (first
// byte x >> 8) start at offset 4x; the two digits of byte b at offset 1024b.
struct PairHexTable {
  char s[4 * 65536 + 1];
  constexpr PairHexTable() : s{} {
    for (int x = 0; x < 65536; x++) {
      s[4 * x] = kDigits[x >> 12];
      s[4 * x + 1] = kDigits[(x >> 8) & 15];
      s[4 * x + 2] = kDigits[(x >> 4) & 15];
      s[4 * x + 3] = kDigits[x & 15];
    }
  }
};
constexpr PairHexTable kPairHex{};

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
constexpr Hex kNotFoundHead(NC_HEAD("404 Not Found", "text/plain") "10" NC_TAIL);
constexpr Hex kNotFoundBody("Not found\n");

constexpr Hex kGetRoot("GET / HTTP/1.");
constexpr Hex kGetIndex("GET /index.html HTTP/1.");
constexpr Hex kGetCss("GET /console.css HTTP/1.");
constexpr Hex kGetJs("GET /console.js HTTP/1.");
constexpr Hex kGetManifest("GET /manifest.json HTTP/1.");
constexpr Hex kGetIcon("GET /favicon.svg HTTP/1.");
constexpr Hex kGetClientRuntime("GET /selmir-client-runtime.js HTTP/1.");
constexpr Hex kGetClientConsent("GET /selmir-client-consent.css HTTP/1.");

// Every head is sent in one write: far below the 4096-byte chunk.
static_assert((kHeadManifest.length + kTail.length) / 2 + 19 < 4096, "head fits one chunk");
static_assert(kNotFoundHead.length / 2 < 4096, "head fits one chunk");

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

// Words that make the filesystem operation read a request as something other
// than a plain path (a write, an append, an existence test, a refusal).
constexpr const char* kRequestWords[] = {ZV_FS_REQUEST_WORDS};

constexpr zv_word kConnections = 1000;
constexpr zv_word kChunk = 4096;
// Largest file whose hexadecimal text is kept between connections.
constexpr zv_word kKeepLimit = 16384;

// Router self-test: sample request lines and the asset names they must give.
struct RouteSample {
  const char* line;
  zv_word line_len;
  const char* expect;
  zv_word expect_len;
};
constexpr RouteSample kRouteSamples[] = {
    {NC_TEXT("GET / HTTP/1.1\r\n"), NC_TEXT("index.html")},
    {NC_TEXT("GET /console.js HTTP/1.1\r\n"), NC_TEXT("console.js")},
    {NC_TEXT("GET /../observation.json HTTP/1.1\r\n"), NC_TEXT("")},
    {NC_TEXT("GET /selmir-client-runtime.js HTTP/1.1\r\n"), NC_TEXT("selmir-client-runtime.js")},
    {NC_TEXT("GET /selmir-client-consent.css HTTP/1.1\r\n"), NC_TEXT("selmir-client-consent.css")},
    {NC_TEXT("POST / HTTP/1.1\r\n"), NC_TEXT("")},
    {NC_TEXT("GET /api/status HTTP/1.1\r\n"), NC_TEXT("")},
    {NC_TEXT("GET /console.js?x=1 HTTP/1.1\r\n"), NC_TEXT("")},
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

// ---- state ----------------------------------------------------------------------

// Handles made once, before the first connection's scope mark, so they stay
// valid for the whole run.
struct Console {
  zv_word pair_hex;                     // handle of "0000"; "ffff" is pair_hex + 65535
  zv_word byte_hex[256];                // "00" .. "ff"
  zv_word prefix[kAssetCount];          // request-line prefixes, hexadecimal
  zv_word head[kAssetCount];            // head up to the length, hexadecimal
  zv_word exists_request[kAssetCount];  // path + "EXISTS_SEP"; 0: never served
  zv_word path_bytes[kAssetCount];      // path as a byte vector
  zv_word tail, not_found_head, not_found_body;
  zv_word space, read_options, timeout, yes, empty;
  // An asset's bytes as once read and their hexadecimal text, kept outside
  // every connection's scope so that an unchanged file is not encoded again
  // (it is still read and compared on every request). Made at most once per
  // asset, for files of at most kKeepLimit bytes, so what is kept is bounded.
  zv_word kept_bytes[kAssetCount];  // byte vector; 0: nothing kept
  zv_word kept_hex[kAssetCount];
  bool keep_tried[kAssetCount];
  int keep_next;  // asset to keep before the next connection, or -1
};

zv_word lit(zv_table* t, const char* s, zv_word n) {
  ZV_FUEL(t);
  return zv_lit_n(t, s, n);
}

// ---- hexadecimal and decimal text ----------------------------------------------

// Items of a byte vector, read in place (the item arena never moves).
const zv_word* items_of(zv_table* t, zv_word v) {
  ZV_FUEL(t);
  zv_word n;
  return zv_items(t, v, &n);
}

// acc followed by the hexadecimal text of items from..to-1: one pass, the
// digits of each byte pair appended in place at the end of the growing
// string (items are bytes).
zv_word hex_append(zv_table* t, const Console& c, zv_word acc, const zv_word* items, zv_word from,
                   zv_word to) {
  ZV_FUEL(t);
  zv_word k = from;
  for (; to - k >= 2; k += 2) {
    ZV_FUEL(t);
    acc = t->str_concat(t, acc, c.pair_hex + ((items[k] & 0xff) << 8 | (items[k + 1] & 0xff)));
  }
  if (k < to) acc = t->str_concat(t, acc, c.byte_hex[items[k] & 0xff]);
  return acc;
}

// acc followed by the hexadecimal text of the decimal digits of n >= 0.
zv_word decimal_hex_append(zv_table* t, const Console& c, zv_word acc, zv_word n) {
  ZV_FUEL(t);
  if (n >= 10) acc = decimal_hex_append(t, c, acc, zv_div(n, 10));
  return t->str_concat(t, acc, c.byte_hex['0' + zv_rem(n, 10)]);
}

// A byte vector of n bytes of application data.
zv_word bytes_append(zv_table* t, zv_word v, const char* s, zv_word n) {
  ZV_FUEL(t);
  for (zv_word i = 0; i < n; i++) {
    ZV_FUEL(t);
    v = t->conj(t, v, (unsigned char)s[i]);
  }
  return v;
}

// v followed by the UTF-8 bytes of text s, walked character by character.
zv_word text_bytes_append(zv_table* t, zv_word v, zv_word s) {
  ZV_FUEL(t);
  zv_word n = t->str_len(t, s);
  for (zv_word i = 0; i < n;) {
    ZV_FUEL(t);
    zv_word u = t->str_char_at(t, s, i);
    if (u < 0x80) {
      v = t->conj(t, v, u);
      i += 1;
    } else if (u < 0x800) {
      v = t->conj(t, v, 0xC0 | (u >> 6));
      v = t->conj(t, v, 0x80 | (u & 0x3F));
      i += 2;
    } else if (u < 0x10000) {
      v = t->conj(t, v, 0xE0 | (u >> 12));
      v = t->conj(t, v, 0x80 | ((u >> 6) & 0x3F));
      v = t->conj(t, v, 0x80 | (u & 0x3F));
      i += 3;
    } else {
      v = t->conj(t, v, 0xF0 | (u >> 18));
      v = t->conj(t, v, 0x80 | ((u >> 12) & 0x3F));
      v = t->conj(t, v, 0x80 | ((u >> 6) & 0x3F));
      v = t->conj(t, v, 0x80 | (u & 0x3F));
      i += 4;
    }
  }
  return v;
}

// ---- routing and the count check -----------------------------------------------

// Index of the first asset whose prefix the request's hexadecimal text begins
// with, or -1. Error words and the empty reply never match a prefix.
int route(zv_table* t, const Console& c, zv_word request) {
  ZV_FUEL(t);
  zv_word n = t->str_len(t, request);
  for (int i = 0; i < kAssetCount; i++) {
    ZV_FUEL(t);
    zv_word m = kAssets[i].prefix_len;
    if (n >= m && t->str_eq(t, t->str_slice(t, request, 0, m), c.prefix[i]) == 1) return i;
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

// ---- sending ---------------------------------------------------------------------

// Writes the chunk of bytes start..end-1, whose write request (handle, space,
// hexadecimal text) is `request`; a partial write is followed by the rest of
// the chunk. 0 when all of it was sent, -1 when sending failed.
zv_word write_chunk(zv_table* t, zv_word prefix, zv_word request, zv_word start, zv_word end) {
  ZV_FUEL(t);
  zv_word pos = start;
  for (;;) {
    ZV_FUEL(t);
    zv_word next = count_check(t, pos, end, zv_host(t, ZV_WIRE_NET_WRITE, request));
    if (next < 0) return -1;
    if (next == end) return 0;
    zv_word skip = t->str_len(t, prefix) + 2 * (next - pos);
    request = t->str_concat(t, prefix, t->str_slice(t, request, skip, t->str_len(t, request)));
    pos = next;
  }
}

// Sends a constant text given by its hexadecimal form (shorter than a chunk).
zv_word send_hex(zv_table* t, zv_word prefix, zv_word hex) {
  ZV_FUEL(t);
  return write_chunk(t, prefix, t->str_concat(t, prefix, hex), 0, zv_div(t->str_len(t, hex), 2));
}

// Sends len bytes given by their hexadecimal text in chunks of at most 4096
// bytes.
zv_word send_hex_chunks(zv_table* t, zv_word prefix, zv_word hex, zv_word len) {
  ZV_FUEL(t);
  for (zv_word start = 0; start < len; start += kChunk) {
    ZV_FUEL(t);
    zv_word end = len - start > kChunk ? start + kChunk : len;
    zv_word request = t->str_concat(t, prefix, t->str_slice(t, hex, 2 * start, 2 * end));
    if (write_chunk(t, prefix, request, start, end) < 0) return -1;
  }
  return 0;
}

// Sends the bytes of a byte vector in chunks of at most 4096 bytes.
zv_word send_bytes(zv_table* t, const Console& c, zv_word prefix, zv_word v) {
  ZV_FUEL(t);
  zv_word len = t->vec_count(t, v);
  const zv_word* items = items_of(t, v);
  for (zv_word start = 0; start < len; start += kChunk) {
    ZV_FUEL(t);
    zv_word end = len - start > kChunk ? start + kChunk : len;
    zv_word request = hex_append(t, c, prefix, items, start, end);
    if (write_chunk(t, prefix, request, start, end) < 0) return -1;
  }
  return 0;
}

// Sends the head of a 200 response for asset a with a body of len bytes.
zv_word send_head(zv_table* t, const Console& c, zv_word prefix, int a, zv_word len) {
  ZV_FUEL(t);
  zv_word request = t->str_concat(t, prefix, c.head[a]);
  request = decimal_hex_append(t, c, request, len);
  request = t->str_concat(t, request, c.tail);
  zv_word bytes = zv_div(t->str_len(t, request) - t->str_len(t, prefix), 2);
  return write_chunk(t, prefix, request, 0, bytes);
}

// ---- files ----------------------------------------------------------------------------

// Whether asset a can be read now (existence test), and then its bytes.
bool asset_exists(zv_table* t, const Console& c, int a) {
  ZV_FUEL(t);
  return c.exists_request[a] != 0 &&
         t->str_eq(t, zv_host(t, ZV_WIRE_FS, c.exists_request[a]), c.yes) == 1;
}

zv_word read_asset(zv_table* t, const Console& c, int a) {
  ZV_FUEL(t);
  return zv_host_bytes(t, ZV_WIRE_FS, c.path_bytes[a]);
}

// Whether two byte vectors hold the same bytes.
bool same_bytes(zv_table* t, zv_word v, zv_word w) {
  ZV_FUEL(t);
  zv_word n = t->vec_count(t, v);
  if (t->vec_count(t, w) != n) return false;
  const zv_word* p = items_of(t, v);
  const zv_word* q = items_of(t, w);
  for (zv_word i = 0; i < n; i++) {
    ZV_FUEL(t);
    if (p[i] != q[i]) return false;
  }
  return true;
}

// Keeps asset a's bytes and hexadecimal text for later connections. Runs
// between connections, outside every scope; the size is tested inside a
// scope first, so a file that has grown leaves nothing behind.
void keep_asset(zv_table* t, Console& c, int a) {
  ZV_FUEL(t);
  c.keep_tried[a] = true;
  t->scope_mark(t);
  bool fits = asset_exists(t, c, a) && t->vec_count(t, read_asset(t, c, a)) <= kKeepLimit;
  t->scope_release(t);
  if (!fits || !asset_exists(t, c, a)) return;
  zv_word bytes = read_asset(t, c, a);
  zv_word n = t->vec_count(t, bytes);
  if (n > kKeepLimit) return;
  c.kept_hex[a] = hex_append(t, c, c.empty, items_of(t, bytes), 0, n);
  c.kept_bytes[a] = bytes;
}

// ---- one connection ----------------------------------------------------------------

void handle_request(zv_table* t, Console& c, zv_word conn) {
  ZV_FUEL(t);
  zv_word request = zv_host(t, ZV_WIRE_NET_READ, t->str_concat(t, conn, c.read_options));
  int a = route(t, c, request);
  zv_word prefix = t->str_concat(t, conn, c.space);
  if (a >= 0 && asset_exists(t, c, a)) {
    zv_word body = read_asset(t, c, a);
    zv_word len = t->vec_count(t, body);
    if (send_head(t, c, prefix, a, len) != 0) return;
    if (c.kept_bytes[a] != 0 && same_bytes(t, body, c.kept_bytes[a])) {
      send_hex_chunks(t, prefix, c.kept_hex[a], len);
      return;
    }
    send_bytes(t, c, prefix, body);
    if (!c.keep_tried[a] && len <= kKeepLimit) c.keep_next = a;
    return;
  }
  if (send_hex(t, prefix, c.not_found_head) == 0) send_hex(t, prefix, c.not_found_body);
}

zv_word serve(zv_table* t, Console& c, zv_word listener) {
  ZV_FUEL(t);
  zv_word accept_request = t->str_concat(t, listener, lit(t, NC_TEXT(" 30000")));
  zv_word served = 0;
  while (served < kConnections) {
    ZV_FUEL(t);
    if (c.keep_next >= 0) {
      keep_asset(t, c, c.keep_next);
      c.keep_next = -1;
    }
    t->scope_mark(t);
    zv_word conn = zv_host(t, ZV_WIRE_NET_ACCEPT, accept_request);
    if (t->str_eq(t, conn, c.timeout) != 1) {
      handle_request(t, c, conn);
      zv_host(t, ZV_WIRE_NET_WRITE, conn);  // close
      served++;
    }
    t->scope_release(t);
  }
  return 0;
}

// ---- start-up ------------------------------------------------------------------------

void make_handles(zv_table* t, Console& c) {
  ZV_FUEL(t);
  // One handle per byte pair, made in a row: handle numbers are consecutive.
  c.pair_hex = lit(t, kPairHex.s, 4);
  for (zv_word x = 1; x < 65536; x++) {
    ZV_FUEL(t);
    lit(t, kPairHex.s + 4 * x, 4);
  }
  for (int b = 0; b < 256; b++) {
    ZV_FUEL(t);
    c.byte_hex[b] = lit(t, kPairHex.s + 1024 * b, 2);
  }
  for (int i = 0; i < kAssetCount; i++) {
    ZV_FUEL(t);
    c.prefix[i] = lit(t, kAssets[i].prefix, kAssets[i].prefix_len);
    c.head[i] = lit(t, kAssets[i].head, kAssets[i].head_len);
    c.exists_request[i] = 0;
    c.path_bytes[i] = 0;
    c.kept_bytes[i] = 0;
    c.kept_hex[i] = 0;
    c.keep_tried[i] = false;
  }
  c.keep_next = -1;
  c.tail = lit(t, NC_HEX(kTail));
  c.not_found_head = lit(t, NC_HEX(kNotFoundHead));
  c.not_found_body = lit(t, NC_HEX(kNotFoundBody));
  c.space = lit(t, NC_TEXT(" "));
  c.read_options = lit(t, NC_TEXT(" 4096 2000"));
  c.timeout = lit(t, NC_TEXT("timeout"));
  c.yes = lit(t, NC_TEXT("1"));
  c.empty = lit(t, NC_TEXT(""));
}

bool route_self_test(zv_table* t, const Console& c) {
  ZV_FUEL(t);
  for (const RouteSample& s : kRouteSamples) {
    ZV_FUEL(t);
    zv_word bytes = bytes_append(t, t->vec_new(t), s.line, s.line_len);
    zv_word hex = hex_append(t, c, c.empty, items_of(t, bytes), 0, s.line_len);
    int a = route(t, c, hex);
    zv_word got = a < 0 ? c.empty : lit(t, kAssets[a].name, kAssets[a].name_len);
    if (t->str_eq(t, got, lit(t, s.expect, s.expect_len)) != 1) return false;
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

// The existence request and the byte-vector path of every asset: base
// directory (text and bytes), "/", file name.
void make_paths(zv_table* t, Console& c, zv_word dir) {
  ZV_FUEL(t);
  bool dir_ok = plain_path(t, dir);
  zv_word dir_bytes = text_bytes_append(t, t->vec_new(t), dir);
  zv_word client_dir = lit(t, NC_TEXT(kClientDir));
  zv_word client_bytes = bytes_append(t, t->vec_new(t), NC_TEXT(kClientDir));
  zv_word slash = lit(t, NC_TEXT("/"));
  zv_word exists_word = lit(t, NC_TEXT("EXISTS_SEP"));
  for (int i = 0; i < kAssetCount; i++) {
    ZV_FUEL(t);
    const Asset& a = kAssets[i];
    if (!a.client_file && !dir_ok) continue;  // never served
    zv_word base = a.client_file ? client_dir : dir;
    zv_word path = t->str_concat(t, t->str_concat(t, base, slash), lit(t, a.name, a.name_len));
    c.exists_request[i] = t->str_concat(t, path, exists_word);
    zv_word v = t->bytes_concat(t, a.client_file ? client_bytes : dir_bytes, t->vec_new(t));
    v = bytes_append(t, v, NC_TEXT("/"));
    c.path_bytes[i] = bytes_append(t, v, a.name, a.name_len);
  }
}

}  // namespace

extern "C" zv_word zevo_main(zv_table* t, zv_word, zv_word, zv_word, zv_word, zv_word) {
  ZV_FUEL(t);
  Console c;
  make_handles(t, c);
  t->scope_mark(t);
  // The pair handles must have come out consecutive (they are addressed by
  // number), and the encoder must route its own samples right.
  bool ok = c.byte_hex[0] == c.pair_hex + 65536 && route_self_test(t, c) && count_self_test(t);
  t->scope_release(t);
  if (!ok) return 2;

  zv_word dir = zv_host(t, ZV_WIRE_ARGS, lit(t, NC_TEXT("0")));
  zv_word listener = zv_host(t, ZV_WIRE_NET_LISTEN, lit(t, NC_TEXT("0.0.0.0:18714")));
  zv_host(t, ZV_WIRE_STDOUT,
          lit(t, NC_TEXT("Oruvane node console: static assets only; no application API\n")));
  make_paths(t, c, dir);
  return serve(t, c, listener);
}
