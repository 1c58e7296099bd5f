// AArch64: the cancellable write. zevo_write_cp(ending, fd, buf, n) makes the
// write system call unless *ending is set; a signal handler that interrupts
// it before the `svc` instruction moves it to the cancel path, so a write
// either happened (its count returned) or did not (-EINTR), never unknown.
// The window runs from zevo_write_cp to zevo_write_cp_end.
__asm__(
    ".text\n"
    ".globl zevo_write_cp\n"
    ".globl zevo_write_cp_end\n"
    ".globl zevo_write_cp_cancel\n"
    ".type zevo_write_cp,@function\n"
    "zevo_write_cp:\n"
    "  ldr w9, [x0]\n"
    "  cbnz w9, zevo_write_cp_cancel\n"
    "  mov x0, x1\n"
    "  mov x1, x2\n"
    "  mov x2, x3\n"
    "  mov x8, #64\n"  // write
    "  svc #0\n"
    "zevo_write_cp_end:\n"
    "  ret\n"
    "zevo_write_cp_cancel:\n"
    "  mov x0, #-4\n"  // -EINTR
    "  ret\n"
    ".size zevo_write_cp, .-zevo_write_cp\n"
    // The return from a signal handler: the kernel restores the interrupted
    // context (the restorer of every action the runtime installs).
    ".globl zevo_sigreturn\n"
    ".type zevo_sigreturn,@function\n"
    "zevo_sigreturn:\n"
    "  mov x8, #139\n"  // rt_sigreturn
    "  svc #0\n"
    "\n"
    ".size zevo_sigreturn, .-zevo_sigreturn\n");

extern "C" const char zevo_write_cp[], zevo_write_cp_end[], zevo_write_cp_cancel[];

namespace zevo::arch {

void cancel_write(void* ucontext) {
  // ucontext_t: uc_flags, uc_link, uc_stack, uc_sigmask and its padding
  // (168 bytes), then the machine context at 176: fault_address, x0-x30,
  // sp, pc.
  auto* pc = (unsigned long long*)((char*)ucontext + 176 + 8 + 31 * 8 + 8);
  const auto at = *pc;
  if (at >= (unsigned long long)zevo_write_cp && at < (unsigned long long)zevo_write_cp_end)
    *pc = (unsigned long long)zevo_write_cp_cancel;
}

}  // namespace zevo::arch
