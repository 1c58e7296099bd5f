// zevo-spawnapp: sends the spawn requests given on its command line (one per
// argument, in order) and prints every reply as "<length>:<reply>" and a line
// feed, so that replies with any bytes can be taken apart again. Argument
// forms:
//   REQUEST        the argument itself is the request
//   nul:REQUEST    REQUEST followed by a NUL byte
//   say:TEXT       writes TEXT (no line feed) to standard output instead
// It returns 0 after the last argument.
#include "tests/apps/appkit.h"

#include "runtime/contract/zevo.h"

namespace {

using appkit::arg;

bool starts(zv_table* t, zv_word s, zv_word prefix) {
  ZV_FUEL(t);
  zv_word n = t->str_len(t, prefix);
  return t->str_len(t, s) >= n && t->str_eq(t, t->str_slice(t, s, 0, n), prefix) == 1;
}

zv_word rest(zv_table* t, zv_word s, zv_word k) {
  ZV_FUEL(t);
  return t->str_slice(t, s, k, t->str_len(t, s));
}

}  // namespace

extern "C" zv_word zevo_main(zv_table* t, zv_word, zv_word, zv_word, zv_word, zv_word) {
  ZV_FUEL(t);
  zv_word n = zv_parse_decimal(t, zv_host(t, ZV_WIRE_ARGS, ZV_LIT(t, "")));
  if (n > 100) n = 100;
  for (zv_word i = 0; i < n; i++) {
    ZV_FUEL(t);
    zv_word a = arg(t, i);
    if (starts(t, a, ZV_LIT(t, "say:"))) {
      zv_host(t, ZV_WIRE_STDOUT, rest(t, a, 4));
      continue;
    }
    zv_word request = a;
    if (starts(t, a, ZV_LIT(t, "nul:")))
      request = t->str_concat(t, rest(t, a, 4), zv_lit_n(t, "\0", 1));
    zv_word reply = zv_host(t, ZV_WIRE_SPAWN, request);
    zv_host(t, ZV_WIRE_STDOUT, zv_decimal(t, t->str_len(t, reply)));
    zv_host(t, ZV_WIRE_STDOUT, ZV_LIT(t, ":"));
    zv_host(t, ZV_WIRE_STDOUT, reply);
    zv_host(t, ZV_WIRE_STDOUT, ZV_LIT(t, "\n"));
  }
  return 0;
}
