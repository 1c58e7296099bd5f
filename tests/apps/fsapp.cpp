// zevo-fsapp: runs the filesystem requests given on its command line, one
// step per pair of arguments (mode, operand), and prints each reply:
//   s REQUEST   string form of wire 35; prints "<length>:<reply bytes>\n"
//   b REQUEST   byte-vector form of wire 35 (the request's characters as
//               bytes); prints "<count>:<lowercase hex>\n"
//   h HEX       the same with the request's bytes written in hexadecimal
//               (any bytes, NUL included)
//   p ANY       pause: writes 1 MiB of '.' then "\n" to standard output, so a
//               test that stops reading its output holds the program here
// and, for the console operations and the dispatcher:
//   o TEXT      writes TEXT to standard output (wire 37)
//   e TEXT      writes TEXT to standard error (wire 39)
//   n COUNT     writes COUNT (at most 65,537) '.' bytes to standard output as
//               one string
//   R TEXT      o, then prints "[<reply>]"
//   E TEXT      e, then prints "[<reply>]" on standard output
//   a INDEX     argument access with INDEX; prints "[<reply>]"
//   c WIRE      cap-probe of WIRE with 41; prints "[<result>]"
//   t W.A.B     host call on wire W with tags A and B and the payload "x";
//               prints "[<reply>]"
// A trap in a step ends the run with the replies of the earlier steps out.
#include "tests/apps/appkit.h"

#include "runtime/contract/zevo.h"

namespace {

constexpr int kPadSize = 65537;
struct Pad {
  char bytes[kPadSize];
};
constexpr Pad make_pad() {
  Pad p{};
  for (int i = 0; i < kPadSize; i++) p.bytes[i] = '.';
  return p;
}
constexpr Pad kPad = make_pad();
using appkit::arg;
using appkit::out;
using appkit::put_num;

void put_digit(zv_table* t, zv_word d, zv_word base_lit) {
  ZV_FUEL(t);
  out(t, t->str_literal(t, t->str_ref(t, base_lit) + d, 1));
}

// Decimal field number `field` of s, fields separated by '.'.
zv_word parse_field(zv_table* t, zv_word s, zv_word field) {
  ZV_FUEL(t);
  zv_word n = t->str_len(t, s);
  zv_word v = 0;
  for (zv_word i = 0; i < n; i++) {
    ZV_FUEL(t);
    zv_word c = t->str_char_at(t, s, i);
    if (c == '.') {
      if (field == 0) return v;
      field--;
      v = 0;
    } else {
      v = v * 10 + (c - '0');
    }
  }
  return v;
}
zv_word parse(zv_table* t, zv_word s) {
  ZV_FUEL(t);
  return parse_field(t, s, 0);
}

void bracketed(zv_table* t, zv_word s) {
  ZV_FUEL(t);
  out(t, ZV_LIT(t, "["));
  out(t, s);
  out(t, ZV_LIT(t, "]"));
}

void string_step(zv_table* t, zv_word req) {
  ZV_FUEL(t);
  zv_word reply = zv_host(t, ZV_WIRE_FS, req);
  put_num(t, t->str_len(t, reply));
  out(t, ZV_LIT(t, ":"));
  out(t, reply);
  out(t, ZV_LIT(t, "\n"));
}

zv_word hex_digit(zv_table* t, zv_word c) {
  ZV_FUEL(t);
  return c <= '9' ? c - '0' : c - 'a' + 10;
}

void bytes_step(zv_table* t, zv_word req, bool in_hex) {
  ZV_FUEL(t);
  zv_word v = t->vec_new(t);
  zv_word n = t->str_len(t, req);
  for (zv_word i = 0; i < n; i += in_hex ? 2 : 1) {
    ZV_FUEL(t);
    zv_word b = t->str_char_at(t, req, i);
    if (in_hex) b = hex_digit(t, b) * 16 + hex_digit(t, t->str_char_at(t, req, i + 1));
    v = t->conj(t, v, b);
  }
  zv_word reply = zv_host_bytes(t, ZV_WIRE_FS, v);
  zv_word count = t->vec_count(t, reply);
  put_num(t, count);
  out(t, ZV_LIT(t, ":"));
  zv_word hex = ZV_LIT(t, "0123456789abcdef");
  for (zv_word i = 0; i < count; i++) {
    ZV_FUEL(t);
    zv_word b = t->vec_nth(t, reply, i);
    put_digit(t, zv_div(b, 16), hex);
    put_digit(t, zv_rem(b, 16), hex);
  }
  out(t, ZV_LIT(t, "\n"));
}

void pause_step(zv_table* t) {
  ZV_FUEL(t);
  zv_word pad = zv_lit_n(t, kPad.bytes, 4096);  // 256 x 4 KiB
  for (int i = 0; i < 256; i++) {
    ZV_FUEL(t);
    out(t, pad);
  }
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
    if (t->str_eq(t, mode, ZV_LIT(t, "s")) == 1) {
      string_step(t, operand);
    } else if (t->str_eq(t, mode, ZV_LIT(t, "b")) == 1) {
      bytes_step(t, operand, false);
    } else if (t->str_eq(t, mode, ZV_LIT(t, "h")) == 1) {
      bytes_step(t, operand, true);
    } else if (t->str_eq(t, mode, ZV_LIT(t, "p")) == 1) {
      pause_step(t);
    } else if (t->str_eq(t, mode, ZV_LIT(t, "o")) == 1) {
      out(t, operand);
    } else if (t->str_eq(t, mode, ZV_LIT(t, "e")) == 1) {
      zv_host(t, ZV_WIRE_STDERR, operand);
    } else if (t->str_eq(t, mode, ZV_LIT(t, "n")) == 1) {
      out(t, zv_lit_n(t, kPad.bytes, parse(t, operand)));
    } else if (t->str_eq(t, mode, ZV_LIT(t, "R")) == 1) {
      bracketed(t, zv_host(t, ZV_WIRE_STDOUT, operand));
    } else if (t->str_eq(t, mode, ZV_LIT(t, "E")) == 1) {
      bracketed(t, zv_host(t, ZV_WIRE_STDERR, operand));
    } else if (t->str_eq(t, mode, ZV_LIT(t, "a")) == 1) {
      bracketed(t, zv_host(t, ZV_WIRE_ARGS, operand));
    } else if (t->str_eq(t, mode, ZV_LIT(t, "c")) == 1) {
      zv_word r = t->cap_probe(t, parse(t, operand), 41);
      out(t, ZV_LIT(t, "["));
      put_num(t, r);
      out(t, ZV_LIT(t, "]"));
    } else if (t->str_eq(t, mode, ZV_LIT(t, "t")) == 1) {
      bracketed(t, t->host_call(t, parse_field(t, operand, 0), parse_field(t, operand, 1),
                                parse_field(t, operand, 2), ZV_LIT(t, "x")));
    } else {
      zv_host(t, ZV_WIRE_STDERR, ZV_LIT(t, "zevo-fsapp: unknown mode\n"));
      return 2;
    }
  }
  return 0;
}
