// AArch64 process entry. The kernel starts us with sp at the argument count
// word; hand that position to the start-up sequence unchanged. x29/x30 are
// zeroed to end frame chains. Should start-up ever return, stop with `brk`.
__asm__(
    ".section .text.zevo_entry,\"ax\",%progbits\n"
    ".globl _start\n"
    ".type _start,%function\n"
    "_start:\n"
    "  mov x29, #0\n"
    "  mov x30, #0\n"
    "  mov x0, sp\n"
    "  bl zevo_start\n"
    "  brk #0\n"
    ".size _start, .-_start\n"
    ".text\n");
