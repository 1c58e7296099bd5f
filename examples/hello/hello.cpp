// example-hello: the smallest useful zevo application.
//
//   example-hello [NAME]
//
// Prints "hello, NAME" (or "hello, world" without an argument) and returns 0,
// which becomes the exit status.
//
// Everything goes through the interface table `t`: literals are made with
// ZV_LIT, the argument comes from the argument operation (wire 38) and the
// text leaves through the standard-output operation (wire 37). Every
// function pays one unit of fuel on entry with ZV_FUEL.
#include "runtime/contract/zevo.h"

namespace {

// Writes one string to standard output.
void print(zv_table* t, zv_word s) {
  ZV_FUEL(t);
  zv_host(t, ZV_WIRE_STDOUT, s);
}

}  // namespace

// The runtime calls this once, after start-up, with five zero words; its
// result is the run result (in a normal program: the exit status, modulo 256).
extern "C" zv_word zevo_main(zv_table* t, zv_word, zv_word, zv_word, zv_word, zv_word) {
  ZV_FUEL(t);
  // Argument 0 is the first word after the program name; past the last
  // argument the operation answers the empty string.
  zv_word name = zv_host(t, ZV_WIRE_ARGS, ZV_LIT(t, "0"));
  if (t->str_len(t, name) == 0) name = ZV_LIT(t, "world");
  zv_word line = t->str_concat(t, ZV_LIT(t, "hello, "), name);
  print(t, t->str_concat(t, line, ZV_LIT(t, "\n")));
  return 0;
}
