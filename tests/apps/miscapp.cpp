// zevo-miscapp: runs the clock, entropy, digest and broker requests given on
// its command line, one step per pair of arguments (mode, operand), and
// prints each reply as "<length>:<reply bytes>\n":
//   c REQUEST   clock (wire 7)
//   r REQUEST   entropy (wire 23)
//   d REQUEST   digest (wire 3)
//   D COUNT     digest of COUNT bytes 'a', built in the string pool
//   b REQUEST   broker exchange (wire 42)
//   B COUNT     broker exchange with COUNT bytes 'a' as the request
//   l REQUEST   broker exchange; prints only "<length>\n"
//   f COUNT     builds COUNT bytes 'a' in the string pool and prints nothing
//   o TEXT      writes TEXT to standard output (wire 37)
// A trap in a step ends the run with the replies of the earlier steps out.
#include "tests/apps/appkit.h"

#include "runtime/contract/zevo.h"

namespace {

using appkit::arg;
using appkit::out;
using appkit::parse;
using appkit::put_num;

// COUNT bytes 'a': halves doubled, one more for an odd count.
zv_word run_of_a(zv_table* t, zv_word count) {
  ZV_FUEL(t);
  if (count == 0) return ZV_LIT(t, "");
  if (count == 1) return ZV_LIT(t, "a");
  zv_word half = run_of_a(t, zv_div(count, 2));
  zv_word s = t->str_concat(t, half, half);
  return zv_rem(count, 2) == 1 ? t->str_concat(t, s, ZV_LIT(t, "a")) : s;
}

void print_reply(zv_table* t, zv_word reply) {
  ZV_FUEL(t);
  put_num(t, t->str_len(t, reply));
  out(t, ZV_LIT(t, ":"));
  out(t, reply);
  out(t, ZV_LIT(t, "\n"));
}

}  // namespace

extern "C" zv_word zevo_main(zv_table* t, zv_word, zv_word, zv_word, zv_word, zv_word) {
  ZV_FUEL(t);
  zv_word argc = parse(t, zv_host(t, ZV_WIRE_ARGS, ZV_LIT(t, "")));
  for (zv_word i = 0; i + 1 < argc; i += 2) {
    ZV_FUEL(t);
    zv_word mode = arg(t, i);
    zv_word operand = arg(t, i + 1);
    if (t->str_eq(t, mode, ZV_LIT(t, "c")) == 1) {
      print_reply(t, zv_host(t, ZV_WIRE_CLOCK, operand));
    } else if (t->str_eq(t, mode, ZV_LIT(t, "r")) == 1) {
      print_reply(t, zv_host(t, ZV_WIRE_ENTROPY, operand));
    } else if (t->str_eq(t, mode, ZV_LIT(t, "d")) == 1) {
      print_reply(t, zv_host(t, ZV_WIRE_DIGEST, operand));
    } else if (t->str_eq(t, mode, ZV_LIT(t, "D")) == 1) {
      print_reply(t, zv_host(t, ZV_WIRE_DIGEST, run_of_a(t, parse(t, operand))));
    } else if (t->str_eq(t, mode, ZV_LIT(t, "b")) == 1) {
      print_reply(t, zv_host(t, ZV_WIRE_BROKER, operand));
    } else if (t->str_eq(t, mode, ZV_LIT(t, "B")) == 1) {
      print_reply(t, zv_host(t, ZV_WIRE_BROKER, run_of_a(t, parse(t, operand))));
    } else if (t->str_eq(t, mode, ZV_LIT(t, "l")) == 1) {
      put_num(t, t->str_len(t, zv_host(t, ZV_WIRE_BROKER, operand)));
      out(t, ZV_LIT(t, "\n"));
    } else if (t->str_eq(t, mode, ZV_LIT(t, "f")) == 1) {
      run_of_a(t, parse(t, operand));
    } else if (t->str_eq(t, mode, ZV_LIT(t, "o")) == 1) {
      out(t, operand);
    } else {
      zv_host(t, ZV_WIRE_STDERR, ZV_LIT(t, "zevo-miscapp: unknown mode\n"));
      return 2;
    }
  }
  return 0;
}
