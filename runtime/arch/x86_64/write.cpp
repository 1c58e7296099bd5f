// x86-64: the cancellable write. zevo_write_cp(ending, fd, buf, n) makes the
// write system call unless *ending is set; a signal handler that interrupts
// it before the `syscall` instruction moves it to the cancel path, so a
// write either happened (its count returned) or did not (-EINTR), never
// unknown. The window runs from zevo_write_cp to zevo_write_cp_end.
__asm__(
    ".text\n"
    ".globl zevo_write_cp\n"
    ".globl zevo_write_cp_end\n"
    ".globl zevo_write_cp_cancel\n"
    ".type zevo_write_cp,@function\n"
    "zevo_write_cp:\n"
    "  movl (%rdi), %eax\n"
    "  testl %eax, %eax\n"
    "  jnz zevo_write_cp_cancel\n"
    "  movq %rsi, %rdi\n"
    "  movq %rdx, %rsi\n"
    "  movq %rcx, %rdx\n"
    "  movl $1, %eax\n"  // write
    "  syscall\n"
    "zevo_write_cp_end:\n"
    "  ret\n"
    "zevo_write_cp_cancel:\n"
    "  movq $-4, %rax\n"  // -EINTR
    "  ret\n"
    ".size zevo_write_cp, .-zevo_write_cp\n"
    // The return from a signal handler: the kernel restores the interrupted
    // context (the restorer of every action the runtime installs).
    ".globl zevo_sigreturn\n"
    ".type zevo_sigreturn,@function\n"
    "zevo_sigreturn:\n"
    "  movl $15, %eax\n"  // rt_sigreturn
    "  syscall\n"
    "\n"
    ".size zevo_sigreturn, .-zevo_sigreturn\n");

extern "C" const char zevo_write_cp[], zevo_write_cp_end[], zevo_write_cp_cancel[];

namespace zevo::arch {

void cancel_write(void* ucontext) {
  // ucontext_t: uc_flags, uc_link, uc_stack (40 bytes), then the machine
  // context, whose rip is its seventeenth word.
  auto* rip = (unsigned long long*)((char*)ucontext + 40 + 16 * 8);
  const auto at = *rip;
  if (at >= (unsigned long long)zevo_write_cp && at < (unsigned long long)zevo_write_cp_end)
    *rip = (unsigned long long)zevo_write_cp_cancel;
}

}  // namespace zevo::arch
