// Small helpers shared by the test applications: argument access, output and
// decimal numbers, all through the interface table like any application code.
// put_num prints from literals, allocating nothing, for tests that fill the
// arenas; parsing is the header's zv_parse_decimal.
#pragma once
#include "runtime/contract/zevo.h"

namespace appkit {

// Two-digit argument indexes "00".."99" as literals of the program image.
inline constexpr char kIndexes[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Argument i (0..99) of the program, as the argument operation gives it.
inline zv_word arg(zv_table* t, zv_word i) {
  ZV_FUEL(t);
  return zv_host(t, ZV_WIRE_ARGS, zv_lit_n(t, kIndexes + 2 * i, 2));
}

// Writes s to standard output.
inline void out(zv_table* t, zv_word s) {
  ZV_FUEL(t);
  zv_host(t, ZV_WIRE_STDOUT, s);
}

// Writes v >= 0 in decimal to standard output.
inline void put_num(zv_table* t, zv_word v) {
  ZV_FUEL(t);
  if (v >= 10) put_num(t, zv_div(v, 10));
  out(t, zv_lit_n(t, &"0123456789"[zv_rem(v, 10)], 1));
}

// The value of a string of decimal digits (ZV_ABSENT for other text).
inline zv_word parse(zv_table* t, zv_word s) {
  ZV_FUEL(t);
  return zv_parse_decimal(t, s);
}

// The number of program arguments.
inline zv_word arg_count(zv_table* t) {
  ZV_FUEL(t);
  return parse(t, zv_host(t, ZV_WIRE_ARGS, ZV_LIT(t, "")));
}

}  // namespace appkit
