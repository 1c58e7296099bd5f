#include "runtime/caps/net/parse.h"

#include "runtime/base/hex.h"

namespace zevo::net {

i64 parse_field(const u8* s, i64 n) {
  if (n < 1 || n > 19) return -1;
  i64 v = 0;
  for (i64 i = 0; i < n; i++) {
    u8 c = s[i];
    if (c < '0' || c > '9') return -1;
    i64 d = c - '0';
    v = v > (kWordMax - d) / 10 ? kWordMax : v * 10 + d;
  }
  return v;
}

i64 parse_endpoint(const u8* s, i64 n) {
  i64 dot[3];
  i64 dots = 0, colon = -1;
  for (i64 i = 0; i < n; i++) {
    if (s[i] == '.') {
      if (dots == 3) return -1;
      dot[dots++] = i;
    } else if (s[i] == ':') {
      if (colon >= 0) return -1;
      colon = i;
    }
  }
  // The fourth field ends at the colon after the third dot; a colon before
  // it lies inside an earlier field, which then does not parse.
  if (dots != 3 || colon < dot[2]) return -1;
  const i64 from[5] = {0, dot[0] + 1, dot[1] + 1, dot[2] + 1, colon + 1};
  const i64 to[5] = {dot[0], dot[1], dot[2], colon, n};
  i64 addr = 0;
  for (int f = 0; f < 4; f++) {
    i64 v = parse_field(s + from[f], to[f] - from[f]);
    if (v < 0 || v > 255) return -1;
    addr = addr << 8 | v;
  }
  i64 port = parse_field(s + from[4], to[4] - from[4]);
  if (port < 1 || port > 65535) return -1;
  return addr << 16 | port;
}

i64 format_endpoint(u8* buf, i64 e) {
  i64 p = 0;
  auto num = [&](i64 v) {
    u8 d[5];
    i64 k = 0;
    do {
      d[k++] = (u8)('0' + v % 10);
      v /= 10;
    } while (v > 0);
    while (k > 0) buf[p++] = d[--k];
  };
  u32 a = endpoint_address(e);
  for (int f = 3; f >= 0; f--) {
    num((a >> (8 * f)) & 0xff);
    buf[p++] = f > 0 ? '.' : ':';
  }
  num(endpoint_port(e));
  return p;
}

bool parse_grants(const char* t, i64 slots[kMaxGrants], i64* count) {
  *count = 0;
  if (t == nullptr || t[0] == 0) return true;
  i64 start = 0;
  for (i64 i = 0;; i++) {
    if (t[i] != ',' && t[i] != 0) continue;
    if (*count == kMaxGrants) return false;
    i64 e = parse_endpoint((const u8*)t + start, i - start);
    if (e < 0) return false;
    slots[(*count)++] = e;
    if (t[i] == 0) return true;
    start = i + 1;
  }
}

bool is_granted(const i64* slots, i64 count, i64 e) {
  for (i64 i = 0; i < count; i++)
    if (slots[i] == e) return true;
  return false;
}

bool enabled(const u64 allow[4]) {
  // Wires 43..47 all live in word 0.
  return (allow[0] & (0x1full << 43)) != 0;
}

const char* reason_text(Reason r) {
  switch (r) {
    case Reason::kMalformed: return "net/malformed-request";
    case Reason::kNotGranted: return "net/address-not-granted";
    case Reason::kOutOfRange: return "net/handle-out-of-range";
    case Reason::kNotOpen: return "net/handle-not-open";
    case Reason::kHandleBudget: return "net/handle-budget";
    case Reason::kByteBudget: return "net/byte-budget";
    case Reason::kTimeoutBudget: return "net/timeout-budget";
    case Reason::kNone:
    case Reason::kTooLong: break;
  }
  return nullptr;
}

const char* op_name(i64 wire) {
  switch (wire) {
    case 43: return "net/listen";
    case 44: return "net/accept";
    case 45: return "net/dial";
    case 46: return "net/read";
    default: return "net/write";
  }
}

DialOutcome dial_outcome(i64 err) {
  if (err == 0) return DialOutcome::kConnected;
  return err == 111 /* ECONNREFUSED */ ? DialOutcome::kRefused : DialOutcome::kUnreachable;
}

namespace {

i64 lowest_free(const Tables& st) {
  const i64* kind = st.kind;
  for (i64 i = 0; i < st.handles; i++)
    if (kind[i] == kFree) return i;
  return -1;
}

// The fields of a request: up to three, split at single spaces.
struct Fields {
  i64 spaces;
  const u8* p[3];
  i64 n[3];
};
Fields split(const u8* s, i64 n) {
  Fields f{0, {s, s, s}, {0, 0, 0}};
  i64 start = 0;
  for (i64 i = 0; i < n; i++) {
    if (s[i] != ' ') continue;
    if (f.spaces < 2) {
      f.n[f.spaces] = i - start;
      f.p[f.spaces + 1] = s + i + 1;
    }
    f.spaces++;
    start = i + 1;
  }
  if (f.spaces <= 2) f.n[f.spaces] = n - start;
  return f;
}

// Handle check: the number, its range, then the kind of its entry.
Reason check_handle(const Fields& f, const Tables& st, i64 need, Request* r) {
  i64 h = parse_field(f.p[0], f.n[0]);
  if (h < 0) return Reason::kMalformed;
  if (h < 1 || h > st.handles) return Reason::kOutOfRange;
  if (st.kind[h - 1] != need) return Reason::kNotOpen;
  r->handle = h;
  return Reason::kNone;
}

Reason check_timeout(const u8* p, i64 n, Request* r) {
  i64 t = parse_field(p, n);
  if (t < 0) return Reason::kMalformed;
  if (t > kMaxTimeout) return Reason::kTimeoutBudget;
  r->timeout = t;
  return Reason::kNone;
}

// A write as it normally comes: the handle, one space, then well-formed data.
// The data are decoded in the same pass that proves they hold no space (a
// space is not a digit), so the request is not split first. Anything the
// pass does not accept goes through the general checks, which give every
// refusal its reason in order; so does a write whose data do not decode.
bool plain_write(const u8* s, i64 n, const Tables& st, u8* data, Request* r, Reason* why) {
  i64 sp = 0;
  while (sp < n && sp <= 19 && s[sp] != ' ') sp++;
  if (sp == n || s[sp] != ' ') return false;
  const u8* d = s + sp + 1;
  const i64 h = n - sp - 1;
  if (h < 2 || h > 2 * kMaxBytes || h % 2 != 0 || !hex::decode(d, h, data)) return false;
  r->op = Op::kWrite;
  const Fields f{1, {s, d, d}, {sp, h, 0}};
  *why = check_handle(f, st, kConnection, r);
  if (*why == Reason::kNone) r->bytes = h / 2;
  return true;
}

}  // namespace

Reason check_request(i64 wire, const u8* s, i64 n, const Tables& st, u8* data, Request* r) {
  if (n > kMaxRequest) return Reason::kTooLong;
  *r = Request{Op::kListen, 0, 0, 0, 0, 0, -1};
  Reason fast;
  if (wire == 47 && plain_write(s, n, st, data, r, &fast)) return fast;
  const Fields f = split(s, n);
  Reason why;
  switch (wire) {
    case 43: {
      r->op = Op::kListen;
      if (f.spaces != 0) return Reason::kMalformed;
      r->endpoint = parse_endpoint(s, n);
      if (r->endpoint < 0) return Reason::kMalformed;
      if (!is_granted(st.listen, st.listen_count, r->endpoint)) return Reason::kNotGranted;
      r->slot = lowest_free(st);
      return r->slot < 0 ? Reason::kHandleBudget : Reason::kNone;
    }
    case 45: {
      r->op = Op::kDial;
      if (f.spaces != 1) return Reason::kMalformed;
      r->endpoint = parse_endpoint(f.p[0], f.n[0]);
      if (r->endpoint < 0) return Reason::kMalformed;
      if ((why = check_timeout(f.p[1], f.n[1], r)) != Reason::kNone) return why;
      if (!is_granted(st.dial, st.dial_count, r->endpoint)) return Reason::kNotGranted;
      r->slot = lowest_free(st);
      return r->slot < 0 ? Reason::kHandleBudget : Reason::kNone;
    }
    case 44: {
      r->op = Op::kAccept;
      if (f.spaces != 1) return Reason::kMalformed;
      if ((why = check_handle(f, st, kListener, r)) != Reason::kNone) return why;
      if ((why = check_timeout(f.p[1], f.n[1], r)) != Reason::kNone) return why;
      r->slot = lowest_free(st);
      return r->slot < 0 ? Reason::kHandleBudget : Reason::kNone;
    }
    case 46: {
      r->op = Op::kRead;
      if (f.spaces != 2) return Reason::kMalformed;
      if ((why = check_handle(f, st, kConnection, r)) != Reason::kNone) return why;
      r->limit = parse_field(f.p[1], f.n[1]);
      if (r->limit < 0 || parse_field(f.p[2], f.n[2]) < 0) return Reason::kMalformed;
      if (r->limit < 1 || r->limit > kMaxBytes) return Reason::kByteBudget;
      return check_timeout(f.p[2], f.n[2], r);
    }
    case 47: {
      if (f.spaces > 1) return Reason::kMalformed;
      r->op = f.spaces == 0 ? Op::kClose : Op::kWrite;
      if ((why = check_handle(f, st, kConnection, r)) != Reason::kNone) return why;
      if (r->op == Op::kClose) return Reason::kNone;
      const i64 h = f.n[1];
      if (h < 2) return Reason::kMalformed;
      if (h > 2 * kMaxBytes) return Reason::kByteBudget;
      if (h % 2 != 0) return Reason::kMalformed;
      if (!hex::decode(f.p[1], h, data)) return Reason::kMalformed;
      r->bytes = h / 2;
      return Reason::kNone;
    }
    default: return Reason::kMalformed;
  }
}

}  // namespace zevo::net
