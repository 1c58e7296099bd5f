/* zevo application interface.
 *
 * The binary contract between application code and the zevo runtime. Every
 * operation is called through a slot of the interface table with the table's
 * address as its first argument, then up to four words; it returns one word.
 * Byte positions are fixed: separately built code (runner payloads) relies on
 * them. Usable from C and C++; needs no library header.
 *
 * Application code pays one unit of fuel at every function entry and every
 * loop iteration: call ZV_FUEL(t) there.
 */
#ifndef ZEVO_CONTRACT_ZEVO_H
#define ZEVO_CONTRACT_ZEVO_H

#include "runtime/contract/wires.h"
#include "runtime/contract/words.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef long long zv_word;
typedef struct zv_table zv_table;

typedef zv_word (*zv_op0)(zv_table*);
typedef zv_word (*zv_op1)(zv_table*, zv_word);
typedef zv_word (*zv_op2)(zv_table*, zv_word, zv_word);
typedef zv_word (*zv_op3)(zv_table*, zv_word, zv_word, zv_word);
typedef zv_word (*zv_op4)(zv_table*, zv_word, zv_word, zv_word, zv_word);

/* The application's entry function (and a payload's entry). */
typedef zv_word (*zv_entry)(zv_table*, zv_word, zv_word, zv_word, zv_word, zv_word);

struct zv_table {
  volatile zv_word ready;            /* 0x000: 11 once the arenas exist */
  volatile zv_word fuel;             /* 0x008: remaining fuel */
  unsigned long long allow[4];       /* 0x010: permitted wire numbers */
  zv_op2 cap_probe;                  /* 0x030: wire, n -> n + 1 */
  zv_op2 str_literal;                /* 0x038: image offset, length -> string */
  zv_op1 str_ref;                    /* 0x040 */
  zv_op1 str_len;                    /* 0x048 */
  zv_op3 linkweb_put;                /* 0x050: a, b, c -> 1 */
  zv_op2 linkweb_get;                /* 0x058: a, b -> c or ZV_ABSENT */
  zv_op1 explain;                    /* 0x060: text -> 1 when written, else 0 */
  zv_op1 require;                    /* 0x068: wire -> 1 when allowed, else 0 (named) */
  zv_op2 str_eq;                     /* 0x070 */
  zv_op2 str_concat;                 /* 0x078 */
  zv_op4 host_call;                  /* 0x080: wire, tag, tag, payload -> result */
  zv_op3 str_slice;                  /* 0x088: s, from, to -> string */
  zv_op2 str_char_at;                /* 0x090: s, offset -> scalar value */
  zv_op0 vec_new;                    /* 0x098 */
  zv_op2 conj;                       /* 0x0a0: v, item -> vector */
  zv_op1 vec_count;                  /* 0x0a8 */
  zv_op2 vec_nth;                    /* 0x0b0 */
  zv_op3 vec_assoc;                  /* 0x0b8: v, index, item -> new vector */
  zv_op2 vec_drop;                   /* 0x0c0: v, k -> vector */
  zv_op1 vec_zeros;                  /* 0x0c8: n -> vector */
  zv_op3 vec_set;                    /* 0x0d0: v, index, item -> v */
  zv_op2 str_index_of;               /* 0x0d8: s, needle -> offset or -1 */
  zv_op0 scope_mark;                 /* 0x0e0 */
  zv_op0 scope_release;              /* 0x0e8 */
  zv_op2 str_compare;                /* 0x0f0: -1, 0 or 1 */
  zv_word unused_0f8[5];             /* 0x0f8 */
  zv_word* pair_count_addr;          /* 0x120 */
  zv_word* pair_table;               /* 0x128: pair 1 */
  unsigned char* validated_flags;    /* 0x130: flag of pair 1 */
  zv_word* vector_count_addr;        /* 0x138 */
  zv_word* vector_table;             /* 0x140: descriptor of vector 1 */
  zv_word* item_arena;               /* 0x148: item 0 */
  zv_word unused_150[2];             /* 0x150 */
  zv_op1 str_from_bytes;             /* 0x160 */
  zv_op1 bytes_copy;                 /* 0x168 */
  zv_op3 bytes_slice;                /* 0x170 */
  zv_op2 bytes_concat;               /* 0x178 */
  const unsigned char* image_base;   /* 0x180: literal offsets count from here */
  zv_word image_length;              /* 0x188 */
  void* signal_handler;              /* 0x190 */
  zv_word run_mode;                  /* 0x198: 0 normal, 1 runner, 2 loader */
  const unsigned char* payload_base; /* 0x1a0 */
  zv_word payload_length;            /* 0x1a8 */
  zv_word payload_entry_offset;      /* 0x1b0 */
  zv_word unused_1b8[73];            /* up to 1,024 bytes */
};

#define ZV_CHECK_POS(field, pos) \
  _Static_assert(__builtin_offsetof(struct zv_table, field) == (pos), "slot " #field)
#ifdef __cplusplus
#undef ZV_CHECK_POS
#define ZV_CHECK_POS(field, pos) \
  static_assert(__builtin_offsetof(struct zv_table, field) == (pos), "slot " #field)
#endif
ZV_CHECK_POS(ready, 0x000);
ZV_CHECK_POS(fuel, 0x008);
ZV_CHECK_POS(allow, 0x010);
ZV_CHECK_POS(cap_probe, 0x030);
ZV_CHECK_POS(str_literal, 0x038);
ZV_CHECK_POS(str_ref, 0x040);
ZV_CHECK_POS(str_len, 0x048);
ZV_CHECK_POS(linkweb_put, 0x050);
ZV_CHECK_POS(linkweb_get, 0x058);
ZV_CHECK_POS(explain, 0x060);
ZV_CHECK_POS(require, 0x068);
ZV_CHECK_POS(str_eq, 0x070);
ZV_CHECK_POS(str_concat, 0x078);
ZV_CHECK_POS(host_call, 0x080);
ZV_CHECK_POS(str_slice, 0x088);
ZV_CHECK_POS(str_char_at, 0x090);
ZV_CHECK_POS(vec_new, 0x098);
ZV_CHECK_POS(conj, 0x0a0);
ZV_CHECK_POS(vec_count, 0x0a8);
ZV_CHECK_POS(vec_nth, 0x0b0);
ZV_CHECK_POS(vec_assoc, 0x0b8);
ZV_CHECK_POS(vec_drop, 0x0c0);
ZV_CHECK_POS(vec_zeros, 0x0c8);
ZV_CHECK_POS(vec_set, 0x0d0);
ZV_CHECK_POS(str_index_of, 0x0d8);
ZV_CHECK_POS(scope_mark, 0x0e0);
ZV_CHECK_POS(scope_release, 0x0e8);
ZV_CHECK_POS(str_compare, 0x0f0);
ZV_CHECK_POS(pair_count_addr, 0x120);
ZV_CHECK_POS(pair_table, 0x128);
ZV_CHECK_POS(validated_flags, 0x130);
ZV_CHECK_POS(vector_count_addr, 0x138);
ZV_CHECK_POS(vector_table, 0x140);
ZV_CHECK_POS(item_arena, 0x148);
ZV_CHECK_POS(str_from_bytes, 0x160);
ZV_CHECK_POS(bytes_copy, 0x168);
ZV_CHECK_POS(bytes_slice, 0x170);
ZV_CHECK_POS(bytes_concat, 0x178);
ZV_CHECK_POS(image_base, 0x180);
ZV_CHECK_POS(image_length, 0x188);
ZV_CHECK_POS(signal_handler, 0x190);
ZV_CHECK_POS(run_mode, 0x198);
ZV_CHECK_POS(payload_base, 0x1a0);
ZV_CHECK_POS(payload_length, 0x1a8);
ZV_CHECK_POS(payload_entry_offset, 0x1b0);
#undef ZV_CHECK_POS
#ifdef __cplusplus
static_assert(sizeof(struct zv_table) == 1024, "interface table size");
#else
_Static_assert(sizeof(struct zv_table) == 1024, "interface table size");
#endif

/* linkweb-get's answer when nothing matches. */
#define ZV_ABSENT ((zv_word)0x8000000000000000ull)

/* Host-call type tags. */
#define ZV_TAG_STRING 1
#define ZV_TAG_BYTES 8

/* Wire numbers: ZV_WIRE_<ID> (runtime/contract/wires.h). */

/* Filesystem requests (wire 35) are told apart by words inside them:
 * ZV_FS_WRITE_SEP, ZV_FS_APPEND_SEP, ZV_FS_EXISTS_SEP, and reserved words
 * that are refused. ZV_FS_REQUEST_WORDS lists them all, for a check that
 * outside text put into a path holds none of them. */

/* Lowercase hexadecimal digits: network data travels as two of these per
 * byte, high half first. */
#define ZV_HEX_DIGITS "0123456789abcdef"

/* Fuel metering point: one unit at every function entry and loop iteration.
 * An empty budget stops the run with a breakpoint (reported as fuel). */
static inline __attribute__((always_inline)) void zv_fuel(zv_table* t) {
  zv_word f = t->fuel;
  if (f > 0) {
    t->fuel = f - 1;
  } else {
    __builtin_debugtrap();
    __builtin_unreachable();
  }
}
#define ZV_FUEL(t) zv_fuel(t)

/* Literal string from bytes in the program image (code and read-only data).
 * Works for linked programs and position-independent payloads alike, since
 * the offset is taken from wherever the image was placed. */
static inline zv_word zv_lit_n(zv_table* t, const char* s, zv_word n) {
  return t->str_literal(t, (zv_word)((const unsigned char*)s - t->image_base), n);
}
#define ZV_LIT(t, s) zv_lit_n((t), (s), (zv_word)(sizeof(s) - 1))

/* The items of vector v, read in place: the item arena never moves, so the
 * pointer stays valid until a scope release discards the vector. *count is
 * its length; a bad handle traps in vec_count. */
static inline const zv_word* zv_items(zv_table* t, zv_word v, zv_word* count) {
  *count = t->vec_count(t, v);
  return t->item_arena + t->vector_table[2 * (v - 1)];
}

/* Host call with a string payload; byte-vector form for the filesystem. */
static inline zv_word zv_host(zv_table* t, zv_word wire, zv_word payload) {
  return t->host_call(t, wire, ZV_TAG_STRING, ZV_TAG_STRING, payload);
}
static inline zv_word zv_host_bytes(zv_table* t, zv_word wire, zv_word payload) {
  return t->host_call(t, wire, ZV_TAG_BYTES, ZV_TAG_BYTES, payload);
}

/* Whether wire w is in the run's allow set: a look at the table, never a
 * trap (a host call or cap_probe on a wire outside the set traps). A program
 * checks at start the wires it uses, so that a missing grant is named then,
 * not on its first client. */
static inline int zv_allowed(const zv_table* t, zv_word w) {
  return w >= 0 && w < 256 && ((t->allow[w >> 6] >> (w & 63)) & 1) != 0;
}

/* The name of wire w in explanations ("net/send-file"), "" for no wire. */
static inline const char* zv_wire_name(zv_word w) {
  switch (w) {
#define ZV_WIRE_NAME_CASE(id, number, name, capability, resources, needs, form) \
  case number: return name;
    ZV_WIRES(ZV_WIRE_NAME_CASE)
#undef ZV_WIRE_NAME_CASE
    default: return "";
  }
}

/* The table's require operation: 1 when the wire is allowed; otherwise 0,
 * and with explanations on the wire is named as a trap names it ("wire 49
 * (net/send-file) is not in ZEVO_ALLOW"). Never a trap: a program checks at
 * start every wire it uses, naming each one missing in a check (--check),
 * and traps on the first (t->cap_probe) when it starts.
 *
 * The table's explain operation: with explanations on (ZEVO_EXPLAIN, and
 * always in a check, --check) it writes "zevo: TEXT (zevo X.Y.Z)" on
 * standard error, as the runtime writes its own explanations, and returns 1;
 * otherwise it writes nothing and returns 0. TEXT is a string. */

/* Whether all n wires are allowed, as a program checks the wires it uses at
 * start: in a check (check != 0) each missing one is named (require) and the
 * answer is 0; at a start the first missing one ends the run at once with the
 * runtime's own trap naming it (cap_probe). */
static inline int zv_wires_allowed(zv_table* t, const zv_word* wires, zv_word n, int check) {
  int ok = 1;
  for (zv_word i = 0; i < n; i++) {
    zv_fuel(t);
    if (check ? t->require(t, wires[i]) != 0 : zv_allowed(t, wires[i])) continue;
    if (!check) t->cap_probe(t, wires[i], 0);
    ok = 0;
  }
  return ok;
}

/* Signed remainder and quotient of two words, truncating toward zero. A zero
 * divisor, or the most negative word divided by -1, stops the run with a
 * breakpoint, as every division in application code must. */
static inline __attribute__((always_inline)) zv_word zv_rem(zv_word a, zv_word b) {
  if (b == 0 || (b == -1 && a == (zv_word)0x8000000000000000ull)) {
    __builtin_debugtrap();
    __builtin_unreachable();
  }
  return a % b;
}
static inline __attribute__((always_inline)) zv_word zv_div(zv_word a, zv_word b) {
  if (b == 0 || (b == -1 && a == (zv_word)0x8000000000000000ull)) {
    __builtin_debugtrap();
    __builtin_unreachable();
  }
  return a / b;
}

/* Soft replies: the words a host call answers when the operation did not
 * happen as asked and the run goes on, for the program to handle. Compare a
 * reply with ZV_IS(t, reply, ZV_REPLY_TIMEOUT). A request that breaks a
 * wire's rules is never answered with a word: it ends the run. */
#define ZV_REPLY_TIMEOUT "timeout"         /* accept, dial, read: the time-out passed */
#define ZV_REPLY_REFUSED "refused"         /* dial: the peer refused; in a check: any refusal */
#define ZV_REPLY_UNREACHABLE "unreachable" /* dial: no route, or another failure */
#define ZV_REPLY_RESET "reset"             /* read, write, send-file: the connection failed */
#define ZV_REPLY_END ""                    /* read: the peer closed (end of stream) */
#define ZV_REPLY_CLOSED "closed"           /* write of a handle alone: it is closed */
#define ZV_REPLY_BUSY "busy"               /* accept, send-file open: no descriptor free */
#define ZV_REPLY_MISSING "missing"         /* send-file open: no regular file it may read */
#define ZV_REPLY_DONE "done"               /* send-file step: the whole file has gone */
#define ZV_REPLY_FAILED "failed"           /* send-file step: the file ended early */
#define ZV_REPLY_CHECKED "checked"         /* listen in a check (--check): granted, not bound */

/* 1 when string s holds exactly the bytes of the string literal lit, else 0
 * (ZV_IS(t, reply, ZV_REPLY_DONE), ZV_IS(t, arg, "-v")). */
#define ZV_IS(t, s, lit) ((t)->str_eq((t), (s), ZV_LIT((t), lit)) == 1)

/* Conversions between strings, byte vectors and numbers, written against the
 * table like any application code (they pay fuel as they go). Parsing outside
 * text never ends the run: the parsers answer ZV_ABSENT for text that is not
 * of their form. ZV_ABSENT is no value they accept and names no string or
 * vector, so a result used without the check still stops the run (a trap at
 * its first use as a handle) instead of going on with a wrong value. */

/* The decimal text of w: "-" before a negative value, no leading zeros
 * ("0", "42", "-9223372036854775808"). */
static inline zv_word zv_decimal(zv_table* t, zv_word w) {
  ZV_FUEL(t);
  zv_word n = w < 0 ? 2 : 1;
  for (zv_word x = zv_div(w, 10); x != 0; x = zv_div(x, 10)) {
    ZV_FUEL(t);
    n++;
  }
  zv_word out = t->vec_zeros(t, n);
  if (w < 0) t->vec_set(t, out, 0, '-');
  zv_word x = w, i = n;
  do {
    ZV_FUEL(t);
    const zv_word d = zv_rem(x, 10); /* negative for a negative x */
    t->vec_set(t, out, --i, '0' + (d < 0 ? -d : d));
    x = zv_div(x, 10);
  } while (x != 0);
  return t->str_from_bytes(t, out);
}

/* The value of decimal text s: an optional "-", then one or more ASCII digits
 * (leading zeros allowed) and nothing else. ZV_ABSENT for any other text
 * (empty, "+1", " 1", "1e3", "0x10") and for a value outside
 * -9223372036854775807..9223372036854775807. */
static inline zv_word zv_parse_decimal(zv_table* t, zv_word s) {
  ZV_FUEL(t);
  const zv_word n = t->str_len(t, s);
  const zv_word negative = n > 0 && t->str_char_at(t, s, 0) == '-';
  if (n == negative) return ZV_ABSENT;
  zv_word v = 0;
  for (zv_word i = negative; i < n; i++) {
    ZV_FUEL(t);
    /* A character outside the digits ends the parse before the next offset
     * is read, so a multi-byte character is never read from its middle. */
    const zv_word c = t->str_char_at(t, s, i);
    if (c < '0' || c > '9') return ZV_ABSENT;
    if (v > 922337203685477580ll || (v == 922337203685477580ll && c > '7')) return ZV_ABSENT;
    v = v * 10 + (c - '0');
  }
  return negative ? -v : v;
}

/* The bytes of text s as a byte vector, one item per byte: the inverse of
 * str_from_bytes. s must be text, as every string a host call answers is
 * (other bytes trap as in every text operation). */
static inline zv_word zv_str_to_bytes(zv_table* t, zv_word s) {
  ZV_FUEL(t);
  const zv_word n = t->str_len(t, s);
  zv_word out = t->vec_zeros(t, n);
  for (zv_word i = 0; i < n;) {
    ZV_FUEL(t);
    /* The scalar value of the character at i, written back as UTF-8: valid
     * text has exactly one encoding of each value. */
    const zv_word c = t->str_char_at(t, s, i);
    if (c < 0x80) {
      t->vec_set(t, out, i++, c);
      continue;
    }
    const zv_word extra = c < 0x800 ? 1 : c < 0x10000 ? 2 : 3;
    const zv_word lead = extra == 1 ? 0xc0 : extra == 2 ? 0xe0 : 0xf0;
    t->vec_set(t, out, i, lead | (c >> (6 * extra)));
    for (zv_word k = 1; k <= extra; k++) {
      ZV_FUEL(t);
      t->vec_set(t, out, i + k, 0x80 | ((c >> (6 * (extra - k))) & 0x3f));
    }
    i += extra + 1;
  }
  return out;
}

/* The lowercase hexadecimal text of byte vector v, two digits per byte, high
 * half first: the form network data travels in (ZV_WIRE_NET_WRITE takes it,
 * ZV_WIRE_NET_READ answers it). An item outside 0..255 is a value trap
 * (bytes/item-out-of-range, from the runtime's bytes_copy); a vector above
 * 4 MiB, whose text would exceed 8 MiB, a value trap string/too-large. */
static inline zv_word zv_bytes_to_hex(zv_table* t, zv_word v) {
  ZV_FUEL(t);
  zv_word n;
  const zv_word* items = zv_items(t, v, &n);
  zv_word out = t->vec_zeros(t, 2 * n);
  for (zv_word i = 0; i < n; i++) {
    ZV_FUEL(t);
    const zv_word b = items[i];
    if ((unsigned long long)b > 255) {
      t->bytes_copy(t, v); /* refuses the vector with the runtime's own trap */
      __builtin_debugtrap();
      __builtin_unreachable();
    }
    t->vec_set(t, out, 2 * i, ZV_HEX_DIGITS[b >> 4]);
    t->vec_set(t, out, 2 * i + 1, ZV_HEX_DIGITS[b & 15]);
  }
  return t->str_from_bytes(t, out);
}

/* The bytes of hexadecimal text s (two lowercase digits per byte, high half
 * first, as the runtime writes it) as a byte vector; ZV_ABSENT when s has an
 * odd length or a character outside "0123456789abcdef". s must be text. */
static inline zv_word zv_hex_to_bytes(zv_table* t, zv_word s) {
  ZV_FUEL(t);
  const zv_word h = t->str_len(t, s);
  if ((h & 1) != 0) return ZV_ABSENT;
  zv_word out = t->vec_zeros(t, h >> 1);
  zv_word high = 0;
  for (zv_word i = 0; i < h; i++) {
    ZV_FUEL(t);
    /* Each character is judged before the next offset is read (see
     * zv_parse_decimal). */
    const zv_word c = t->str_char_at(t, s, i);
    const zv_word d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (d < 0) return ZV_ABSENT;
    if ((i & 1) == 0)
      high = d << 4;
    else
      t->vec_set(t, out, i >> 1, high | d);
  }
  return out;
}

#ifdef __cplusplus
}
#endif

#endif /* ZEVO_CONTRACT_ZEVO_H */
