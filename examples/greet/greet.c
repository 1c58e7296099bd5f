/* example-greet: a runner payload.
 *
 *   zevo-runner example-greet.bin 0 ARITY ISA 37,38 [TIMES] -- NAME ...
 *
 * Greets each guest argument (the words after "--", at most ten) on a line of
 * its own, TIMES times each (entry argument 0; once when it is 0 or not
 * given), and returns the number of lines written, which the runner prints.
 *
 * A payload is application code like any other: it is handed the interface
 * table, pays fuel, and reaches the outside only through host calls. It is
 * built position-independent into a flat image whose first byte is the entry
 * function (the section named below puts it there), and it has no writable
 * data: its literals are read-only bytes of the image, which the runtime
 * finds by their offset from the image base wherever the image was loaded.
 */
#include "runtime/contract/zevo.h"

static const char kIndexes[] = "0123456789";

static void print(zv_table* t, zv_word s) {
  ZV_FUEL(t);
  zv_host(t, ZV_WIRE_STDOUT, s);
}

/* The number of guest arguments: the argument operation answers the empty
 * request with the count in decimal. */
static zv_word guest_count(zv_table* t) {
  ZV_FUEL(t);
  return zv_parse_decimal(t, zv_host(t, ZV_WIRE_ARGS, ZV_LIT(t, "")));
}

/* Guest argument i (0..9): the argument operation takes the index as text. */
static zv_word guest_arg(zv_table* t, zv_word i) {
  ZV_FUEL(t);
  return zv_host(t, ZV_WIRE_ARGS, zv_lit_n(t, kIndexes + i, 1));
}

__attribute__((section(".text.zevo_payload_entry"))) zv_word zevo_payload(zv_table* t,
                                                                          zv_word times, zv_word a1,
                                                                          zv_word a2, zv_word a3,
                                                                          zv_word a4) {
  ZV_FUEL(t);
  if (times <= 0) times = 1;
  zv_word count = guest_count(t), lines = 0;
  for (zv_word i = 0; i < count && i < 10; i++) {
    ZV_FUEL(t);
    zv_word line = t->str_concat(t, ZV_LIT(t, "hello, "), guest_arg(t, i));
    line = t->str_concat(t, line, ZV_LIT(t, "\n"));
    for (zv_word k = 0; k < times; k++) {
      ZV_FUEL(t);
      print(t, line);
      lines++;
    }
  }
  return lines;
}
