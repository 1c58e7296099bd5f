// x86-64: zevo_call_on_stack(fn, arg, top) calls fn(arg) with rsp at top
// (16-byte aligned, so the call leaves the callee's frame aligned as the ABI
// wants) and returns on the stack it was called on, kept in rbp meanwhile.
__asm__(
    ".text\n"
    ".globl zevo_call_on_stack\n"
    ".type zevo_call_on_stack,@function\n"
    "zevo_call_on_stack:\n"
    "  push %rbp\n"
    "  mov %rsp, %rbp\n"
    "  mov %rdx, %rsp\n"
    "  mov %rdi, %rax\n"
    "  mov %rsi, %rdi\n"
    "  call *%rax\n"
    "  mov %rbp, %rsp\n"
    "  pop %rbp\n"
    "  ret\n"
    ".size zevo_call_on_stack, .-zevo_call_on_stack\n");
