// AArch64: zevo_call_on_stack(fn, arg, top) calls fn(arg) with sp at top
// (16-byte aligned, as the ABI requires of sp) and returns on the stack it
// was called on, kept in the frame pointer x29 meanwhile.
__asm__(
    ".text\n"
    ".globl zevo_call_on_stack\n"
    ".type zevo_call_on_stack,%function\n"
    "zevo_call_on_stack:\n"
    "  stp x29, x30, [sp, #-16]!\n"
    "  mov x29, sp\n"
    "  mov sp, x2\n"
    "  mov x9, x0\n"
    "  mov x0, x1\n"
    "  blr x9\n"
    "  mov sp, x29\n"
    "  ldp x29, x30, [sp], #16\n"
    "  ret\n"
    ".size zevo_call_on_stack, .-zevo_call_on_stack\n");
