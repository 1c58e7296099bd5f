// zevo-testapp: a small application on the runtime that the system tests
// drive through its arguments. Argument 0 names the behaviour, argument 1
// (when needed) is its operand:
//   ret N          return N (signed decimal)
//   print TEXT     write TEXT to standard output, return 0
//   eprint TEXT    write TEXT to standard error, return 0
//   print-eprint A B  write A to standard output, then B to standard error
//   print-trap T   write T to standard output, then a runtime (plain) trap
//   div0           divide by zero (application breakpoint)
//   calls N        make N function calls, return 0 (fuel accounting)
//   loop           loop forever, paying fuel
//   print-loop T   write T to standard output, then loop forever
//   recurse        unbounded recursion (stack overflow)
//   depth N        recursion until the stack reaches N bytes below the entry's
//                  frame, then return 0
//   args           print the argument count and each argument on a line
//   lit-edge       literals at the very end of the program image
#include "runtime/contract/zevo.h"

namespace {

zv_word arg(zv_table* t, zv_word i) {
  ZV_FUEL(t);
  zv_word idx = t->host_call(t, ZV_WIRE_ARGS, 1, 1, i == 0 ? ZV_LIT(t, "0") : ZV_LIT(t, "1"));
  return idx;
}

bool is(zv_table* t, zv_word s, zv_word lit) {
  ZV_FUEL(t);
  return t->str_eq(t, s, lit) == 1;
}

// Signed decimal of a string, walked character by character.
zv_word parse(zv_table* t, zv_word s) {
  ZV_FUEL(t);
  zv_word n = t->str_len(t, s);
  zv_word i = 0;
  bool neg = false;
  if (n > 0 && t->str_char_at(t, s, 0) == '-') {
    neg = true;
    i = 1;
  }
  unsigned long long v = 0;
  for (; i < n; i++) {
    ZV_FUEL(t);
    v = v * 10 + (unsigned long long)(t->str_char_at(t, s, i) - '0');
  }
  return neg ? (zv_word)(0 - v) : (zv_word)v;
}

void out(zv_table* t, zv_word s) {
  ZV_FUEL(t);
  zv_host(t, ZV_WIRE_STDOUT, s);
}

__attribute__((noinline)) zv_word leaf(zv_table* t, zv_word x) {
  ZV_FUEL(t);
  return x + 1;
}

__attribute__((noinline)) zv_word recurse(zv_table* t, zv_word depth) {
  ZV_FUEL(t);
  volatile char pad[256];
  pad[0] = (char)depth;
  if (depth < 0) return 0;  // never: the stack runs out first
  return recurse(t, depth + 1) + pad[0];
}

// Recursion by stack depth: each call's frame is measured against the
// frame of the first call, so the depth reached does not depend on frame
// sizes.
__attribute__((noinline)) zv_word descend(zv_table* t, const char* top, zv_word bytes) {
  ZV_FUEL(t);
  volatile char pad[1024];
  pad[0] = 0;
  if (top - (const char*)__builtin_frame_address(0) >= bytes) return pad[0];
  return descend(t, top, bytes) + pad[0];
}

}  // namespace

extern "C" zv_word zevo_main(zv_table* t, zv_word, zv_word, zv_word, zv_word, zv_word) {
  ZV_FUEL(t);
  zv_word cmd = arg(t, 0);
  if (is(t, cmd, ZV_LIT(t, "ret"))) return parse(t, arg(t, 1));
  if (is(t, cmd, ZV_LIT(t, "print"))) {
    out(t, arg(t, 1));
    return 0;
  }
  if (is(t, cmd, ZV_LIT(t, "eprint"))) {
    zv_host(t, ZV_WIRE_STDERR, arg(t, 1));
    return 0;
  }
  if (is(t, cmd, ZV_LIT(t, "print-eprint"))) {
    out(t, arg(t, 1));
    zv_host(t, ZV_WIRE_STDERR, t->host_call(t, ZV_WIRE_ARGS, 1, 1, ZV_LIT(t, "2")));
    return 0;
  }
  if (is(t, cmd, ZV_LIT(t, "print-trap"))) {
    out(t, arg(t, 1));
    return t->str_len(t, 0);  // handle 0: a runtime trap
  }
  if (is(t, cmd, ZV_LIT(t, "div0"))) {
    volatile zv_word zero = 0;
    return zv_div(7, zero);
  }
  if (is(t, cmd, ZV_LIT(t, "calls"))) {
    zv_word n = parse(t, arg(t, 1));
    zv_word acc = 0;
    for (zv_word i = 0; i < n; i++) {
      ZV_FUEL(t);
      acc = leaf(t, acc);
    }
    return acc == n ? 0 : 1;
  }
  if (is(t, cmd, ZV_LIT(t, "loop"))) {
    for (;;) ZV_FUEL(t);
  }
  if (is(t, cmd, ZV_LIT(t, "print-loop"))) {
    out(t, arg(t, 1));
    for (;;) ZV_FUEL(t);
  }
  if (is(t, cmd, ZV_LIT(t, "recurse"))) return recurse(t, 0);
  if (is(t, cmd, ZV_LIT(t, "depth")))
    return descend(t, (const char*)__builtin_frame_address(0), parse(t, arg(t, 1)));
  if (is(t, cmd, ZV_LIT(t, "args"))) {
    zv_word count = zv_host(t, ZV_WIRE_ARGS, ZV_LIT(t, ""));
    out(t, count);
    out(t, ZV_LIT(t, "\n"));
    zv_word n = parse(t, count);
    for (zv_word i = 0; i < n; i++) {
      ZV_FUEL(t);
      // The argument index as text: reuse the count's formatter via the runtime.
      zv_word digits = ZV_LIT(t, "0123456789");
      zv_word idx = i < 10 ? t->str_literal(t, t->str_ref(t, digits) + i, 1) : digits;
      out(t, zv_host(t, ZV_WIRE_ARGS, idx));
      out(t, ZV_LIT(t, "\n"));
    }
    return 0;
  }
  if (is(t, cmd, ZV_LIT(t, "lit-edge"))) {
    // The last byte of the image is a valid literal; one past it is not.
    zv_word ok = t->str_literal(t, t->image_length - 1, 1);
    zv_word empty = t->str_literal(t, t->image_length, 0);
    out(t, empty);
    if (t->str_eq(t, ok, ok) != 1) return 1;
    zv_word bad = t->str_literal(t, t->image_length, 1);  // creating it is fine
    return t->str_eq(t, bad, bad);                        // using it traps
  }
  zv_host(t, ZV_WIRE_STDERR, ZV_LIT(t, "zevo-testapp: unknown command\n"));
  return 2;
}
