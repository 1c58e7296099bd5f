// zevo-helpersapp: the conversion helpers of the application header and the
// byte-vector form of the digest, on the real runtime. One step per pair of
// arguments (mode, operand), each printing one line:
//   dec TEXT        zv_parse_decimal, then zv_decimal of the value: the
//                   canonical text, or "absent"
//   min -           zv_decimal of the smallest word
//   hex TEXT        zv_bytes_to_hex of the text's bytes (zv_str_to_bytes)
//   unhex HEX       zv_hex_to_bytes: "<count>:<the bytes in hex again>", or
//                   "absent"
//   count HEX       the count of zv_hex_to_bytes's result, used unchecked
//                   (bad text: the absent answer used as a handle traps)
//   item N          zv_bytes_to_hex of the vector [97, N] (traps unless N is
//                   a byte)
//   file PATH       the digest of the file read through the filesystem's
//                   byte-vector form, given as a byte vector
//   bytes HEX       the digest of the decoded bytes, given as a byte vector
//   text TEXT       the digest of the text (the string form)
// A trap in a step ends the run with the lines of the earlier steps out.
#include "tests/apps/appkit.h"

#include "runtime/contract/zevo.h"

namespace {

using appkit::arg;
using appkit::out;

void line(zv_table* t, zv_word s) {
  ZV_FUEL(t);
  out(t, t->str_concat(t, s, ZV_LIT(t, "\n")));
}

zv_word step(zv_table* t, zv_word mode, zv_word x) {
  ZV_FUEL(t);
  if (ZV_IS(t, mode, "dec")) {
    zv_word v = zv_parse_decimal(t, x);
    return v == ZV_ABSENT ? ZV_LIT(t, "absent") : zv_decimal(t, v);
  }
  if (ZV_IS(t, mode, "min")) return zv_decimal(t, ZV_ABSENT);
  if (ZV_IS(t, mode, "hex")) return zv_bytes_to_hex(t, zv_str_to_bytes(t, x));
  if (ZV_IS(t, mode, "unhex")) {
    zv_word v = zv_hex_to_bytes(t, x);
    if (v == ZV_ABSENT) return ZV_LIT(t, "absent");
    zv_word count = t->str_concat(t, zv_decimal(t, t->vec_count(t, v)), ZV_LIT(t, ":"));
    return t->str_concat(t, count, zv_bytes_to_hex(t, v));
  }
  if (ZV_IS(t, mode, "count")) return zv_decimal(t, t->vec_count(t, zv_hex_to_bytes(t, x)));
  if (ZV_IS(t, mode, "item")) {
    zv_word v = t->conj(t, t->conj(t, t->vec_new(t), 97), zv_parse_decimal(t, x));
    return zv_bytes_to_hex(t, v);
  }
  if (ZV_IS(t, mode, "file"))
    return zv_host_bytes(t, ZV_WIRE_DIGEST, zv_host_bytes(t, ZV_WIRE_FS, zv_str_to_bytes(t, x)));
  if (ZV_IS(t, mode, "bytes")) return zv_host_bytes(t, ZV_WIRE_DIGEST, zv_hex_to_bytes(t, x));
  if (ZV_IS(t, mode, "text")) return zv_host(t, ZV_WIRE_DIGEST, x);
  zv_host(t, ZV_WIRE_STDERR, ZV_LIT(t, "zevo-helpersapp: unknown mode\n"));
  return ZV_ABSENT;
}

}  // namespace

extern "C" zv_word zevo_main(zv_table* t, zv_word, zv_word, zv_word, zv_word, zv_word) {
  ZV_FUEL(t);
  const zv_word argc = zv_parse_decimal(t, zv_host(t, ZV_WIRE_ARGS, ZV_LIT(t, "")));
  for (zv_word i = 0; i + 1 < argc; i += 2) {
    ZV_FUEL(t);
    zv_word reply = step(t, arg(t, i), arg(t, i + 1));
    if (reply == ZV_ABSENT) return 2;
    line(t, reply);
  }
  return 0;
}
