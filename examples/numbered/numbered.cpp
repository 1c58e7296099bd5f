// example-numbered: prints a text file with its lines numbered.
//
//   ZEVO_CAP_RESOURCES_35=DIR example-numbered PATH
//
// Reads PATH through the filesystem operation (wire 35) and writes each line
// as "N: line". The file must lie beneath a directory the operator granted in
// ZEVO_CAP_RESOURCES_35, and it must be UTF-8 text.
//
// Outcomes:
//   0    the file was printed;
//   1    the file cannot be read (missing, or outside every granted root):
//        a message on standard error;
//   2    no PATH argument;
//   120  wire 35 is not in ZEVO_ALLOW, or PATH is a directory or a file that
//        is not UTF-8 text: the host call traps and the runtime writes the
//        trap report.
#include "runtime/contract/zevo.h"

namespace {

void print(zv_table* t, zv_word s) {
  ZV_FUEL(t);
  zv_host(t, ZV_WIRE_STDOUT, s);
}

void complain(zv_table* t, zv_word s) {
  ZV_FUEL(t);
  zv_host(t, ZV_WIRE_STDERR, s);
}

zv_word concat(zv_table* t, zv_word a, zv_word b) {
  ZV_FUEL(t);
  return t->str_concat(t, a, b);
}

}  // namespace

extern "C" zv_word zevo_main(zv_table* t, zv_word, zv_word, zv_word, zv_word, zv_word) {
  ZV_FUEL(t);
  zv_word path = zv_host(t, ZV_WIRE_ARGS, ZV_LIT(t, "0"));
  if (t->str_len(t, path) == 0) {
    complain(t, ZV_LIT(t, "usage: example-numbered PATH\n"));
    return 2;
  }

  // The existence test answers "1" or "0" and never traps: a path outside
  // every granted root, or a missing file, is simply "0".
  zv_word exists = zv_host(t, ZV_WIRE_FS, concat(t, path, ZV_LIT(t, "EXISTS_SEP")));
  if (t->str_eq(t, exists, ZV_LIT(t, "1")) != 1) {
    zv_word msg = concat(t, ZV_LIT(t, "example-numbered: cannot read "), path);
    complain(t, concat(t, msg, ZV_LIT(t, "\n")));
    return 1;
  }

  // The read form: the request is the path alone, the reply the whole file.
  zv_word text = zv_host(t, ZV_WIRE_FS, path);
  zv_word length = t->str_len(t, text);
  zv_word newline = ZV_LIT(t, "\n");
  zv_word number = 1;
  for (zv_word start = 0; start < length; number++) {
    ZV_FUEL(t);
    // Everything made for one line (slices, the number, the joined line) is
    // dropped again by the scope release: memory use stays flat however
    // long the file is. `text` was made before the mark and stays valid.
    t->scope_mark(t);
    zv_word rest = t->str_slice(t, text, start, length);
    zv_word end = t->str_index_of(t, rest, newline);  // offset in rest, or -1
    zv_word line = t->str_slice(t, rest, 0, end < 0 ? length - start : end);
    zv_word out = concat(t, zv_decimal(t, number), ZV_LIT(t, ": "));
    print(t, concat(t, concat(t, out, line), newline));
    start += t->str_len(t, line) + 1;
    t->scope_release(t);
  }
  return 0;
}
