// zevo-valuesapp: drives the value model (strings, vectors, byte vectors,
// linkweb, scopes) for the system tests.
//
// Argument 0 names a fixed scenario (see run_scenario) or is "rpn", in which
// case the remaining arguments are a small stack program, one token each:
//   s:TEXT      push a string holding TEXT (a slice of the argument)
//   n:NUM       push a signed number
//   x:HEX       push a byte vector of the bytes written in hexadecimal
//   v:A,B,...   push a vector of signed numbers (v: alone is empty)
//   L:NAME      push a literal string from the program image (see literal())
//   an operation name (the interface operation without its prefix), which
//   pops its arguments and pushes its result:
//     eq concat slice charat index compare len ref fromb bcopy bslice bconcat
//     new conj count nth assoc drop zeros set mark release lput lget
//   fsb-payload pops a byte vector, makes it the byte-vector form of the
//               filesystem operation (wire 35) and pushes the handle of the
//               payload string the operation made (the call's first string)
//   ps pn pv    pop and print a string, a number or a vector's items, one line
//   dup         duplicate the top word
// Scenarios read nothing but their name, so the usage report shows exactly
// what they made (plus 2 pairs and the name's bytes for reading the name).
#include "tests/apps/appkit.h"

#include "runtime/contract/zevo.h"

namespace {

using appkit::arg;

// Compares string s with a C string of the application's own data, without
// making any value.
bool is(zv_table* t, zv_word s, const char* c) {
  ZV_FUEL(t);
  zv_word n = t->str_len(t, s);
  zv_word i = 0;
  for (; c[i] != 0; i++) {
    ZV_FUEL(t);
    if (i >= n || t->str_char_at(t, s, i) != (unsigned char)c[i]) return false;
  }
  return i == n;
}

zv_word parse(zv_table* t, zv_word s, zv_word from) {
  ZV_FUEL(t);
  zv_word n = t->str_len(t, s);
  zv_word i = from;
  bool neg = false;
  if (i < n && t->str_char_at(t, s, i) == '-') {
    neg = true;
    i++;
  }
  unsigned long long v = 0;
  for (; i < n; i++) {
    ZV_FUEL(t);
    zv_word c = t->str_char_at(t, s, i);
    if (c == ',') break;
    v = v * 10 + (unsigned long long)(c - '0');
  }
  return neg ? (zv_word)(0 - v) : (zv_word)v;
}

zv_word hexval(zv_table* t, zv_word c) {
  ZV_FUEL(t);
  return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
}

void out(zv_table* t, zv_word s) {
  ZV_FUEL(t);
  zv_host(t, ZV_WIRE_STDOUT, s);
}

// Decimal text of a signed number, through a byte vector.
zv_word decimal(zv_table* t, zv_word v) {
  ZV_FUEL(t);
  unsigned long long u = v < 0 ? 0 - (unsigned long long)v : (unsigned long long)v;
  char digits[24];
  int k = 0;
  do {
    ZV_FUEL(t);
    digits[k++] = (char)('0' + u % 10);
    u /= 10;
  } while (u != 0);
  zv_word bv = t->vec_new(t);
  if (v < 0) bv = t->conj(t, bv, '-');
  while (k > 0) {
    ZV_FUEL(t);
    bv = t->conj(t, bv, digits[--k]);
  }
  return t->str_from_bytes(t, bv);
}

void out_num(zv_table* t, zv_word v) {
  ZV_FUEL(t);
  out(t, decimal(t, v));
}

void newline(zv_table* t) {
  ZV_FUEL(t);
  out(t, ZV_LIT(t, "\n"));
}

zv_word literal(zv_table* t, zv_word name) {
  ZV_FUEL(t);
  if (is(t, name, "ab")) return ZV_LIT(t, "ab");
  if (is(t, name, "c")) return ZV_LIT(t, "c");
  if (is(t, name, "bad2")) return ZV_LIT(t, "\xC0\x80");
  if (is(t, name, "bad3")) return ZV_LIT(t, "\xC0\x80x");
  if (is(t, name, "empty")) return ZV_LIT(t, "");
  if (is(t, name, "end")) return t->str_literal(t, t->image_length, 0);
  if (is(t, name, "last")) return t->str_literal(t, t->image_length - 1, 1);
  if (is(t, name, "past")) return t->str_literal(t, t->image_length - 1, 2);
  return 0;
}

// ---- stack program ----------------------------------------------------------

struct Stack {
  zv_word w[64];
  int n;
};

void push(zv_table* t, Stack& s, zv_word v) {
  ZV_FUEL(t);
  if (s.n >= 64) __builtin_trap();
  s.w[s.n++] = v;
}
zv_word pop(zv_table* t, Stack& s) {
  ZV_FUEL(t);
  if (s.n <= 0) __builtin_trap();
  return s.w[--s.n];
}

void print_vector(zv_table* t, zv_word v) {
  ZV_FUEL(t);
  zv_word n = t->vec_count(t, v);
  for (zv_word i = 0; i < n; i++) {
    ZV_FUEL(t);
    if (i > 0) out(t, ZV_LIT(t, ","));
    out_num(t, t->vec_nth(t, v, i));
  }
  newline(t);
}

void token(zv_table* t, Stack& st, zv_word tok) {
  ZV_FUEL(t);
  zv_word n = t->str_len(t, tok);
  if (n >= 2 && t->str_char_at(t, tok, 1) == ':') {
    zv_word kind = t->str_char_at(t, tok, 0);
    if (kind == 's') return push(t, st, t->str_slice(t, tok, 2, n));
    if (kind == 'L') return push(t, st, literal(t, t->str_slice(t, tok, 2, n)));
    if (kind == 'n') return push(t, st, parse(t, tok, 2));
    if (kind == 'x') {
      zv_word v = t->vec_new(t);
      for (zv_word i = 2; i + 1 < n; i += 2) {
        ZV_FUEL(t);
        v = t->conj(
            t, v,
            hexval(t, t->str_char_at(t, tok, i)) * 16 + hexval(t, t->str_char_at(t, tok, i + 1)));
      }
      return push(t, st, v);
    }
    if (kind == 'v') {
      zv_word v = t->vec_new(t);
      zv_word i = 2;
      while (i < n) {
        ZV_FUEL(t);
        v = t->conj(t, v, parse(t, tok, i));
        while (i < n && t->str_char_at(t, tok, i) != ',') {
          ZV_FUEL(t);
          i++;
        }
        i++;
      }
      return push(t, st, v);
    }
  }
  zv_word a, b, c;
  if (is(t, tok, "dup")) {
    a = pop(t, st);
    push(t, st, a);
    return push(t, st, a);
  }
  if (is(t, tok, "ps")) {
    out(t, pop(t, st));
    return newline(t);
  }
  if (is(t, tok, "pn")) {
    out_num(t, pop(t, st));
    return newline(t);
  }
  if (is(t, tok, "pv")) return print_vector(t, pop(t, st));
  if (is(t, tok, "new")) return push(t, st, t->vec_new(t));
  if (is(t, tok, "mark")) return push(t, st, t->scope_mark(t));
  if (is(t, tok, "release")) return push(t, st, t->scope_release(t));
  // One operand.
  if (is(t, tok, "len")) return push(t, st, t->str_len(t, pop(t, st)));
  if (is(t, tok, "ref")) return push(t, st, t->str_ref(t, pop(t, st)));
  if (is(t, tok, "fromb")) return push(t, st, t->str_from_bytes(t, pop(t, st)));
  if (is(t, tok, "bcopy")) return push(t, st, t->bytes_copy(t, pop(t, st)));
  if (is(t, tok, "count")) return push(t, st, t->vec_count(t, pop(t, st)));
  if (is(t, tok, "zeros")) return push(t, st, t->vec_zeros(t, pop(t, st)));
  if (is(t, tok, "fsb-payload")) {
    const zv_word payload = *t->pair_count_addr + 1;
    zv_host_bytes(t, ZV_WIRE_FS, pop(t, st));
    return push(t, st, payload);
  }
  // Two operands.
  b = pop(t, st);
  a = pop(t, st);
  if (is(t, tok, "eq")) return push(t, st, t->str_eq(t, a, b));
  if (is(t, tok, "concat")) return push(t, st, t->str_concat(t, a, b));
  if (is(t, tok, "charat")) return push(t, st, t->str_char_at(t, a, b));
  if (is(t, tok, "index")) return push(t, st, t->str_index_of(t, a, b));
  if (is(t, tok, "compare")) return push(t, st, t->str_compare(t, a, b));
  if (is(t, tok, "bconcat")) return push(t, st, t->bytes_concat(t, a, b));
  if (is(t, tok, "conj")) return push(t, st, t->conj(t, a, b));
  if (is(t, tok, "nth")) return push(t, st, t->vec_nth(t, a, b));
  if (is(t, tok, "drop")) return push(t, st, t->vec_drop(t, a, b));
  if (is(t, tok, "lget")) return push(t, st, t->linkweb_get(t, a, b));
  // Three operands.
  c = b;
  b = a;
  a = pop(t, st);
  if (is(t, tok, "slice")) return push(t, st, t->str_slice(t, a, b, c));
  if (is(t, tok, "bslice")) return push(t, st, t->bytes_slice(t, a, b, c));
  if (is(t, tok, "assoc")) return push(t, st, t->vec_assoc(t, a, b, c));
  if (is(t, tok, "set")) return push(t, st, t->vec_set(t, a, b, c));
  if (is(t, tok, "lput")) return push(t, st, t->linkweb_put(t, a, b, c));
  __builtin_trap();  // unknown token: a test fault
}

zv_word run_program(zv_table* t) {
  ZV_FUEL(t);
  Stack st;
  st.n = 0;
  zv_word n = appkit::arg_count(t);
  for (zv_word i = 1; i < n; i++) {
    ZV_FUEL(t);
    token(t, st, arg(t, i));
  }
  return st.n > 0 ? st.w[st.n - 1] : 0;
}

// ---- scenarios --------------------------------------------------------------

// Fills a table until the count word at *count reaches cap, by calling make.
template <class F>
zv_word fill(zv_table* t, const zv_word* count, zv_word cap, F make) {
  ZV_FUEL(t);
  zv_word last = 0;
  while (*count < cap) {
    ZV_FUEL(t);
    last = make();
  }
  return last;
}

zv_word run_scenario(zv_table* t, zv_word name) {
  ZV_FUEL(t);
  const zv_word kPairs = 1 << 24, kVectors = 1 << 22;
  // Nothing: the overhead of reading the name.
  if (is(t, name, "noop")) return 0;
  // Three tail appends.
  if (is(t, name, "conj-tail")) {
    zv_word v = t->vec_new(t);
    v = t->conj(t, t->conj(t, t->conj(t, v, 1), 2), 3);
    return t->vec_nth(t, v, 2);
  }
  // v ends at the fill count no more once w exists: the second conj copies
  // zero items and makes a region of 4; its result grows into the region,
  // even with another vector made in between; the older result copies.
  if (is(t, name, "conj-paths")) {
    zv_word v = t->vec_new(t);
    zv_word w = t->conj(t, v, 1);
    zv_word x = t->conj(t, v, 2);  // copy: region 1 = 4 items, next = old top + 1
    t->vec_new(t);                 // something else in between
    zv_word y = t->conj(t, x, 3);  // region append
    zv_word z = t->conj(t, x, 4);  // x no longer ends at next: copy (1 item)
    return t->vec_nth(t, w, 0) * 1000 + t->vec_nth(t, y, 1) * 100 + t->vec_nth(t, z, 1) * 10 +
           t->vec_count(t, y);
  }
  // Copying a 3-item vector takes 8 items: 4 in use, 4 spare.
  if (is(t, name, "conj-copy3")) {
    zv_word v = t->vec_new(t);
    v = t->conj(t, t->conj(t, t->conj(t, v, 1), 2), 3);
    t->vec_zeros(t, 0);            // a vector, but no items
    t->conj(t, t->vec_new(t), 9);  // the fill count moves on
    zv_word w = t->conj(t, v, 4);  // copy
    return t->vec_nth(t, w, 3);
  }
  // A chain of appends to the newest version: after one copy, only region
  // appends and copies that double the reserve.
  if (is(t, name, "conj-chain")) {
    zv_word v = t->conj(t, t->vec_new(t), 0);
    t->vec_new(t);
    t->conj(t, t->vec_new(t), 0);  // v no longer ends at the fill count
    for (zv_word i = 1; i < 1000; i++) {
      ZV_FUEL(t);
      v = t->conj(t, v, i);
      t->conj(t, t->vec_new(t), i);  // interleaved allocation
    }
    return t->vec_nth(t, v, 999);
  }
  // 'ab' made in the pool as the newest string, then + 'c' in place.
  if (is(t, name, "concat-inplace")) {
    zv_word ab = t->str_concat(t, ZV_LIT(t, "a"), ZV_LIT(t, "b"));  // copies 2 bytes
    zv_word abc = t->str_concat(t, ab, ZV_LIT(t, "c"));             // in place: 1 byte
    zv_word abd = t->str_concat(t, ab, ZV_LIT(t, "d"));             // copies 3 bytes
    bool ok = t->str_eq(t, ab, ZV_LIT(t, "ab")) && t->str_eq(t, abc, ZV_LIT(t, "abc")) &&
              t->str_eq(t, abd, ZV_LIT(t, "abd")) && t->str_ref(t, abc) == t->str_ref(t, ab);
    return ok ? 1 : 0;
  }
  // A chain of in-place appends: the pool grows only by the appended bytes.
  if (is(t, name, "concat-chain")) {
    zv_word s = t->str_concat(t, ZV_LIT(t, ""), ZV_LIT(t, "x"));
    zv_word piece = ZV_LIT(t, "0123456789");
    for (int i = 0; i < 1000; i++) {
      ZV_FUEL(t);
      s = t->str_concat(t, s, piece);
    }
    return t->str_len(t, s);
  }
  // A release rolls every arena back and hands the handle numbers out again;
  // the linkweb store keeps what was put inside the scope.
  if (is(t, name, "scope")) {
    zv_word keep = t->str_concat(t, ZV_LIT(t, "k"), ZV_LIT(t, "eep"));
    zv_word keep_v = t->conj(t, t->vec_new(t), 7);
    t->scope_mark(t);
    zv_word first_pair = ZV_LIT(t, "-inner");
    zv_word inner = t->str_concat(t, keep, first_pair);
    zv_word first_vec = t->conj(t, keep_v, 8);  // tail append
    t->conj(t, keep_v, 9);                      // copies: makes a region
    t->linkweb_put(t, 1, 2, inner);
    t->scope_release(t);
    const zv_word pairs_after = *t->pair_count_addr;
    zv_word again = ZV_LIT(t, "n");
    zv_word again_v = t->vec_new(t);
    bool ok = again == first_pair && again_v == first_vec && t->linkweb_get(t, 1, 2) == inner &&
              t->str_eq(t, keep, ZV_LIT(t, "keep")) && t->vec_nth(t, keep_v, 0) == 7 &&
              inner > pairs_after;
    return ok ? 1 : 0;
  }
  // Mark then release at once; a release without a mark; 257 marks.
  if (is(t, name, "scope-empty")) {
    t->scope_mark(t);
    t->scope_release(t);
    return 0;
  }
  if (is(t, name, "release-unmarked")) return t->scope_release(t);
  if (is(t, name, "mark-257")) {
    for (int i = 0; i < 257; i++) {
      ZV_FUEL(t);
      t->scope_mark(t);
    }
    return 0;
  }
  // A literal made with a pool reference (ahead of the fill mark) outlives
  // a scope release that takes its bytes away; new bytes then take their
  // place: "b" first, then the first byte of a four-byte character.
  if (is(t, name, "forged-literal")) {
    zv_word probe = t->str_concat(t, ZV_LIT(t, ""), ZV_LIT(t, "a"));  // newest pool string
    zv_word next = ~t->str_ref(t, probe) + 1;                         // the fill mark
    zv_word forged = t->str_literal(t, ~next, 1);
    t->scope_mark(t);
    t->str_concat(t, probe, ZV_LIT(t, "b"));  // in place: 'b' at the fill mark
    if (t->str_char_at(t, forged, 0) != 'b') return -2;
    t->scope_release(t);
    t->str_concat(t, probe, ZV_LIT(t, "\xF0\x9F\x98\x80"));  // U+1F600 in its place
    return t->str_char_at(t, forged, 0);                     // "\xF0" alone is no text
  }
  if (is(t, name, "pairs-full")) {
    zv_word lit = ZV_LIT(t, "p");
    return fill(t, t->pair_count_addr, kPairs, [&] { return t->str_literal(t, 0, 1); }) + 0 * lit;
  }
  if (is(t, name, "pairs-over")) {
    fill(t, t->pair_count_addr, kPairs, [&] { return t->str_literal(t, 0, 1); });
    return t->str_literal(t, 0, 1);
  }
  if (is(t, name, "vectors-full"))
    return fill(t, t->vector_count_addr, kVectors, [&] { return t->vec_new(t); });
  if (is(t, name, "vectors-over")) {
    fill(t, t->vector_count_addr, kVectors, [&] { return t->vec_new(t); });
    out(t, ZV_LIT(t, "before\n"));  // flushed before the arena line
    return t->vec_new(t);
  }
  if (is(t, name, "linkweb-full") || is(t, name, "linkweb-over")) {
    zv_word n = is(t, name, "linkweb-full") ? 4096 : 4097;
    for (zv_word i = 0; i < n; i++) {
      ZV_FUEL(t);
      t->linkweb_put(t, i, i + 1, i * 10);
    }
    return t->linkweb_get(t, 4095, 4096);
  }
  // String pool: doubling in place up to 2^28 bytes, then one byte more.
  if (is(t, name, "pool-full") || is(t, name, "pool-over")) {
    zv_word s = t->str_concat(t, ZV_LIT(t, ""), ZV_LIT(t, "x"));
    // 2 pairs and the name were made first: fill the pool to the byte.
    zv_word room = (1ll << 28) - t->str_len(t, s) - t->str_len(t, name);
    while (room > 0) {
      ZV_FUEL(t);
      zv_word take = t->str_len(t, s) <= room ? s : t->str_slice(t, s, 0, room);
      room -= t->str_len(t, take);
      s = t->str_concat(t, s, take);
    }
    if (is(t, name, "pool-over")) s = t->str_concat(t, s, ZV_LIT(t, "y"));
    return t->str_len(t, s);
  }
  return -1;
}

}  // namespace

extern "C" zv_word zevo_main(zv_table* t, zv_word, zv_word, zv_word, zv_word, zv_word) {
  ZV_FUEL(t);
  zv_word name = arg(t, 0);
  if (is(t, name, "rpn")) return run_program(t);
  return run_scenario(t, name);
}
