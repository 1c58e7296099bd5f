// zevo-netapp: runs a script of network requests given on its command line
// and prints each reply on its own line. The arguments come in pairs:
//   WIRE REQUEST    host call on wire WIRE (decimal) with REQUEST; the reply
//                   is printed followed by a line feed
//   WIRE*N REQUEST  the same request up to N times, printing every
//                   reply, stopping after the first reply that differs from
//                   the first one (writes until a partial count)
//   WIRE+K REQUEST  REQUEST followed by K digits "0" (long requests without
//                   long arguments)
//   WIRE? REQUEST   the reply's name when it is a soft reply word of the
//                   application header ("ZV_REPLY_TIMEOUT"), else the reply
//   sync -          flushes standard output (an empty standard-error write)
//                   so that a peer can follow the script's progress
// In a check (--check, which the runtime passes on first) the script follows it.
// It returns 0 after the last pair.
#include "tests/apps/appkit.h"

#include "runtime/contract/zevo.h"

namespace {

// Two-digit argument indexes "00".."99" as literals of the program image.

using appkit::arg;

void out(zv_table* t, zv_word s) {
  ZV_FUEL(t);
  zv_host(t, ZV_WIRE_STDOUT, s);
  zv_host(t, ZV_WIRE_STDOUT, ZV_LIT(t, "\n"));
}

// Decimal digits from position `from` up to the first non-digit; *end gets
// the position after them.
zv_word digits(zv_table* t, zv_word s, zv_word from, zv_word* end) {
  ZV_FUEL(t);
  zv_word n = t->str_len(t, s);
  zv_word v = 0;
  zv_word i = from;
  for (; i < n; i++) {
    ZV_FUEL(t);
    zv_word c = t->str_char_at(t, s, i);
    if (c < '0' || c > '9') break;
    v = v * 10 + (c - '0');
  }
  *end = i;
  return v;
}

// The name of the header's constant a soft reply equals, or the reply.
zv_word soft_name(zv_table* t, zv_word r) {
  ZV_FUEL(t);
#define SOFT(name) \
  if (ZV_IS(t, r, ZV_REPLY_##name)) return ZV_LIT(t, "ZV_REPLY_" #name);
  SOFT(TIMEOUT)
  SOFT(REFUSED)
  SOFT(UNREACHABLE)
  SOFT(RESET)
  SOFT(END)
  SOFT(CLOSED)
  SOFT(BUSY)
  SOFT(MISSING)
  SOFT(DONE)
  SOFT(FAILED)
  SOFT(CHECKED)
#undef SOFT
  return r;
}

// K digits "0", doubling.
zv_word zeros(zv_table* t, zv_word k) {
  ZV_FUEL(t);
  zv_word z = ZV_LIT(t, "0");
  while (t->str_len(t, z) < k) {
    ZV_FUEL(t);
    z = t->str_concat(t, z, z);
  }
  return t->str_slice(t, z, 0, k);
}

}  // namespace

extern "C" zv_word zevo_main(zv_table* t, zv_word, zv_word, zv_word, zv_word, zv_word) {
  ZV_FUEL(t);
  zv_word end = 0;
  zv_word argc = digits(t, zv_host(t, ZV_WIRE_ARGS, ZV_LIT(t, "")), 0, &end);
  if (argc > 100) argc = 100;
  // In a check (--check) the runtime passes "--check" first.
  const zv_word start = argc > 0 && ZV_IS(t, arg(t, 0), "--check") ? 1 : 0;
  for (zv_word i = start; i + 1 < argc; i += 2) {
    ZV_FUEL(t);
    zv_word op = arg(t, i);
    zv_word request = arg(t, i + 1);
    if (t->str_eq(t, op, ZV_LIT(t, "sync")) == 1) {
      zv_host(t, ZV_WIRE_STDERR, ZV_LIT(t, ""));
      continue;
    }
    zv_word wire = digits(t, op, 0, &end);
    const bool named = end < t->str_len(t, op) && t->str_char_at(t, op, end) == '?';
    if (named) end++;
    zv_word times = 1;
    if (end < t->str_len(t, op) && t->str_char_at(t, op, end) == '*')
      times = digits(t, op, end + 1, &end);
    if (end < t->str_len(t, op) && t->str_char_at(t, op, end) == '+')
      request = t->str_concat(t, request, zeros(t, digits(t, op, end + 1, &end)));
    zv_word first = 0;
    for (zv_word k = 0; k < times; k++) {
      ZV_FUEL(t);
      zv_word reply = zv_host(t, wire, request);
      out(t, named ? soft_name(t, reply) : reply);
      if (k == 0)
        first = reply;
      else if (t->str_eq(t, reply, first) != 1)
        break;
    }
  }
  return 0;
}
