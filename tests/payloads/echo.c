/* Prints the five entry arguments on one line, then the guest argument
 * count and each guest argument on a line of its own, then a literal at the
 * very end of the image; returns 7. Numbers become text through a byte
 * vector, so the payload exercises vectors and strings from a loaded image. */
#include "runtime/contract/zevo.h"

static const char kDigits[] = "0123456789";

static void out(zv_table* t, zv_word s) {
  ZV_FUEL(t);
  zv_host(t, ZV_WIRE_STDOUT, s);
}

static zv_word decimal(zv_table* t, zv_word v) {
  ZV_FUEL(t);
  unsigned long long u = v < 0 ? 0 - (unsigned long long)v : (unsigned long long)v;
  char d[24];
  int k = 0;
  do {
    ZV_FUEL(t);
    d[k++] = (char)('0' + u % 10);
    u /= 10;
  } while (u != 0);
  zv_word bv = t->vec_new(t);
  if (v < 0) bv = t->conj(t, bv, '-');
  while (k > 0) {
    ZV_FUEL(t);
    bv = t->conj(t, bv, d[--k]);
  }
  return t->str_from_bytes(t, bv);
}

static zv_word parse(zv_table* t, zv_word s) {
  ZV_FUEL(t);
  zv_word n = t->str_len(t, s), v = 0;
  for (zv_word i = 0; i < n; i++) {
    ZV_FUEL(t);
    v = v * 10 + (t->str_char_at(t, s, i) - '0');
  }
  return v;
}

__attribute__((section(".text.zevo_payload_entry"))) zv_word zevo_payload(zv_table* t, zv_word a0,
                                                                          zv_word a1, zv_word a2,
                                                                          zv_word a3, zv_word a4) {
  ZV_FUEL(t);
  zv_word args[5];
  args[0] = a0, args[1] = a1, args[2] = a2, args[3] = a3, args[4] = a4;
  for (int i = 0; i < 5; i++) {
    ZV_FUEL(t);
    if (i > 0) out(t, ZV_LIT(t, " "));
    out(t, decimal(t, args[i]));
  }
  out(t, ZV_LIT(t, "\n"));
  zv_word count = zv_host(t, ZV_WIRE_ARGS, ZV_LIT(t, ""));
  out(t, count);
  out(t, ZV_LIT(t, "\n"));
  zv_word n = parse(t, count);
  for (zv_word i = 0; i < n && i < 10; i++) {
    ZV_FUEL(t);
    out(t, zv_host(t, ZV_WIRE_ARGS, zv_lit_n(t, kDigits + i, 1)));
    out(t, ZV_LIT(t, "\n"));
  }
  /* The last byte of the image is a valid literal: prints 1 + image length. */
  zv_word last = t->str_literal(t, t->image_length - 1, 1);
  out(t, decimal(t, t->str_eq(t, last, last) + t->image_length));
  out(t, ZV_LIT(t, "\n"));
  return 7;
}
