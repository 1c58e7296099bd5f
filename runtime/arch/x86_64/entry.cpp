// x86-64 process entry. The kernel starts us with rsp at the argument count
// word; hand that position to the start-up sequence unchanged, with the stack
// aligned for a call. Should start-up ever return, stop with `int3`.
__asm__(
    ".section .text.zevo_entry,\"ax\",@progbits\n"
    ".globl _start\n"
    ".type _start,@function\n"
    "_start:\n"
    "  xor %ebp, %ebp\n"
    "  mov %rsp, %rdi\n"
    "  and $-16, %rsp\n"
    "  call zevo_start\n"
    "  int3\n"
    ".size _start, .-_start\n"
    ".text\n");
