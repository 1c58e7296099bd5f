// example-sha256: prints the SHA-256 digest of each file named, in the form
// sha256sum prints ("<64 hex digits>  <path>").
//
//   ZEVO_ALLOW=3,35,37,38,39 ZEVO_CAP_RESOURCES_35=DIR example-sha256 PATH...
//
// Files are read through the byte-vector form of the filesystem operation
// (wire 35), so any bytes will do: NUL bytes, text in other encodings,
// programs. The byte vector goes to the digest (wire 3) as it is, in the same
// byte-vector form; the reply is the digest's text.
//
// Outcomes:
//   0    every file was hashed;
//   1    a file cannot be read (missing, or outside every granted root): a
//        message on standard error for it, and the others are still hashed;
//   2    no PATH;
//   120  wire 3 or 35 is not in ZEVO_ALLOW, or PATH is a directory: the host
//        call traps and the runtime writes the trap report.
#include "runtime/contract/zevo.h"

namespace {

zv_word concat(zv_table* t, zv_word a, zv_word b) {
  ZV_FUEL(t);
  return t->str_concat(t, a, b);
}

// The digest of one file, or 0 when it cannot be read.
zv_word digest_of_file(zv_table* t, zv_word path) {
  ZV_FUEL(t);
  // The existence test answers "1" or "0" and never traps.
  zv_word exists = zv_host(t, ZV_WIRE_FS, concat(t, path, ZV_LIT(t, "EXISTS_SEP")));
  if (!ZV_IS(t, exists, "1")) return 0;
  // The byte-vector form: the request is the path's bytes, the reply the
  // file's bytes, whatever they are.
  zv_word bytes = zv_host_bytes(t, ZV_WIRE_FS, zv_str_to_bytes(t, path));
  return zv_host_bytes(t, ZV_WIRE_DIGEST, bytes);
}

}  // namespace

extern "C" zv_word zevo_main(zv_table* t, zv_word, zv_word, zv_word, zv_word, zv_word) {
  ZV_FUEL(t);
  // The argument operation answers the empty request with the count.
  zv_word count = zv_parse_decimal(t, zv_host(t, ZV_WIRE_ARGS, ZV_LIT(t, "")));
  if (count == 0) {
    zv_host(t, ZV_WIRE_STDERR, ZV_LIT(t, "usage: example-sha256 PATH...\n"));
    return 2;
  }
  zv_word status = 0;
  for (zv_word i = 0; i < count; i++) {
    ZV_FUEL(t);
    t->scope_mark(t);  // the file's bytes go again with the release below
    zv_word path = zv_host(t, ZV_WIRE_ARGS, zv_decimal(t, i));
    zv_word digest = digest_of_file(t, path);
    if (digest == 0) {
      zv_word msg = concat(t, ZV_LIT(t, "example-sha256: cannot read "), path);
      zv_host(t, ZV_WIRE_STDERR, concat(t, msg, ZV_LIT(t, "\n")));
      status = 1;
    } else {
      zv_word line = concat(t, concat(t, digest, ZV_LIT(t, "  ")), path);
      zv_host(t, ZV_WIRE_STDOUT, concat(t, line, ZV_LIT(t, "\n")));
    }
    t->scope_release(t);
  }
  return status;
}
