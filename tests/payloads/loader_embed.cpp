// Places a payload image in the program's code section, for the loader-mode
// build: the interface table's payload words point at it (table.cpp).
__asm__(
    ".section .text.zevo_loader_payload,\"ax\",%progbits\n"
    ".balign 4096\n"  // page-relative addressing in the payload
    ".globl zevo_loader_payload\n"
    "zevo_loader_payload:\n"
    ".incbin \"" ZEVO_PAYLOAD_FILE
    "\"\n"
    ".globl zevo_loader_payload_end\n"
    "zevo_loader_payload_end:\n"
    ".globl zevo_loader_payload_size\n"
    ".set zevo_loader_payload_size, zevo_loader_payload_end - zevo_loader_payload\n"
    ".text\n");
