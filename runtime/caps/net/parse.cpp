#include "runtime/caps/net/parse.h"

#include "runtime/base/hex.h"
#include "runtime/contract/wires.h"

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

bool enabled(const u64 allow[4]) { return wires::any_of(allow, ZV_CAPABILITY_NET); }

i64 read_handle_count(const char* t) {
  if (t == nullptr) return kHandles;
  i64 n = 0;
  while (t[n] != 0) n++;
  i64 v = parse_field((const u8*)t, n);
  return v >= 1 && v <= kMaxHandles ? v : -1;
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
  const wires::Wire* w = wires::find(wire);
  return w != nullptr && w->capability == ZV_CAPABILITY_NET ? w->name : nullptr;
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

// A handle number of 1 to 19 digits, in range, whose entry is of the kind
// the caller needs: the number, its range, then the kind of its entry.
Reason check_number(const u8* p, i64 n, const Tables& st, i64 need, i64* handle) {
  i64 h = parse_field(p, n);
  if (h < 0) return Reason::kMalformed;
  if (h < 1 || h > st.handles) return Reason::kOutOfRange;
  if (st.kind[h - 1] != need) return Reason::kNotOpen;
  *handle = h;
  return Reason::kNone;
}

// The handle in a request's first field.
Reason check_handle(const Fields& f, const Tables& st, i64 need, Request* r) {
  return check_number(f.p[0], f.n[0], st, need, &r->handle);
}

// A wait: entries "<handle>r" or "<handle>w" and the time-out, separated by
// single spaces; or the single word "handles", the query of the table's
// size. A listener waits only for a client (r), and a handle appears at most
// once (in either direction), so a wait never names more entries than the
// run has handles open. Checks run entry by entry (number, range, repetition,
// kind), then the time-out.
Reason check_wait(const u8* s, i64 n, const Tables& st, u8* data, Request* r) {
  r->op = Op::kWait;
  static constexpr char kQuery[] = "handles";
  if (n == (i64)sizeof(kQuery) - 1) {
    i64 same = 0;
    while (same < n && s[same] == (u8)kQuery[same]) same++;
    if (same == n) {
      r->op = Op::kHandles;
      return Reason::kNone;
    }
  }
  auto* out = (WaitEntry*)data;
  u8* seen = data + kWaitMarksAt;  // one bit per handle
  for (i64 i = 0; i < (st.handles + 7) / 8; i++) seen[i] = 0;
  i64 last = n;
  while (last > 0 && s[last - 1] != ' ') last--;
  i64 start = 0, count = 0;
  while (start < last) {
    i64 end = start;
    while (s[end] != ' ') end++;
    const i64 len = end - start;
    if (len < 2) return Reason::kMalformed;
    const u8 dir = s[end - 1];
    if (dir != 'r' && dir != 'w') return Reason::kMalformed;
    const i64 h = parse_field(s + start, len - 1);
    if (h < 0) return Reason::kMalformed;
    if (h < 1 || h > st.handles) return Reason::kOutOfRange;
    const u8 bit = (u8)(1u << ((h - 1) & 7));
    if ((seen[(h - 1) >> 3] & bit) != 0) return Reason::kMalformed;
    seen[(h - 1) >> 3] |= bit;
    const i64 k = st.kind[h - 1];
    if (k == kFree || (dir == 'w' && k != kConnection)) return Reason::kNotOpen;
    out[count++] = WaitEntry{h, dir == 'w' ? 1 : 0};
    start = end + 1;
  }
  r->entries = count;
  i64 t = parse_field(s + last, n - last);
  if (t < 0) return Reason::kMalformed;
  if (t > kMaxTimeout) return Reason::kTimeoutBudget;
  r->timeout = t;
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
  *r = Request{Op::kListen, 0, 0, 0, 0, 0, -1, 0, 0};
  Reason fast;
  if (wire == ZV_WIRE_NET_WRITE && plain_write(s, n, st, data, r, &fast)) return fast;
  const Fields f = split(s, n);
  Reason why;
  switch (wire) {
    case ZV_WIRE_NET_LISTEN: {
      r->op = Op::kListen;
      if (f.spaces != 0) return Reason::kMalformed;
      r->endpoint = parse_endpoint(s, n);
      if (r->endpoint < 0) return Reason::kMalformed;
      if (!is_granted(st.listen, st.listen_count, r->endpoint)) return Reason::kNotGranted;
      r->slot = lowest_free(st);
      return r->slot < 0 ? Reason::kHandleBudget : Reason::kNone;
    }
    case ZV_WIRE_NET_DIAL: {
      r->op = Op::kDial;
      if (f.spaces != 1) return Reason::kMalformed;
      r->endpoint = parse_endpoint(f.p[0], f.n[0]);
      if (r->endpoint < 0) return Reason::kMalformed;
      if ((why = check_timeout(f.p[1], f.n[1], r)) != Reason::kNone) return why;
      if (!is_granted(st.dial, st.dial_count, r->endpoint)) return Reason::kNotGranted;
      r->slot = lowest_free(st);
      return r->slot < 0 ? Reason::kHandleBudget : Reason::kNone;
    }
    case ZV_WIRE_NET_ACCEPT: {
      r->op = Op::kAccept;
      if (f.spaces != 1) return Reason::kMalformed;
      if ((why = check_handle(f, st, kListener, r)) != Reason::kNone) return why;
      if ((why = check_timeout(f.p[1], f.n[1], r)) != Reason::kNone) return why;
      r->slot = lowest_free(st);
      return r->slot < 0 ? Reason::kHandleBudget : Reason::kNone;
    }
    case ZV_WIRE_NET_READ: {
      r->op = Op::kRead;
      if (f.spaces != 2) return Reason::kMalformed;
      if ((why = check_handle(f, st, kConnection, r)) != Reason::kNone) return why;
      r->limit = parse_field(f.p[1], f.n[1]);
      if (r->limit < 0 || parse_field(f.p[2], f.n[2]) < 0) return Reason::kMalformed;
      if (r->limit < 1 || r->limit > kMaxBytes) return Reason::kByteBudget;
      return check_timeout(f.p[2], f.n[2], r);
    }
    case ZV_WIRE_NET_WRITE: {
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
    case ZV_WIRE_NET_WAIT: return check_wait(s, n, st, data, r);
    case ZV_WIRE_NET_SEND_FILE: {
      // The handle alone sends more of the attached file; with a space,
      // everything after it is the path of the file to attach.
      i64 sp = 0;
      while (sp < n && s[sp] != ' ') sp++;
      r->op = sp == n ? Op::kSendStep : Op::kSendOpen;
      if ((why = check_number(s, sp, st, kConnection, &r->handle)) != Reason::kNone) return why;
      if (r->op == Op::kSendOpen) {
        r->path_at = sp + 1;
        if (r->path_at >= n) return Reason::kMalformed;
      }
      return Reason::kNone;
    }
    default: return Reason::kMalformed;
  }
}

i64 format_wait_reply(u8* buf, i64 now_ms, const WaitEntry* entries, const u8* ready, i64 n) {
  u8 digits[20];
  auto number = [&](i64 p, i64 v) {
    i64 k = 0;
    do {
      digits[k++] = (u8)('0' + v % 10);
      v /= 10;
    } while (v > 0);
    while (k > 0) buf[p++] = digits[--k];
    return p;
  };
  i64 p = number(0, now_ms < 0 ? 0 : now_ms);
  for (i64 i = 0; i < n; i++) {
    if (!ready[i]) continue;
    buf[p++] = ' ';
    p = number(p, entries[i].handle);
    buf[p++] = entries[i].write ? 'w' : 'r';
  }
  return p;
}

}  // namespace zevo::net
