/* A flat payload image: the entry function first (offset 0), then the rest
 * of the code and the read-only data, in one section. Payloads have no
 * writable data. */
ENTRY(zevo_payload)
SECTIONS {
  /* Page-relative addressing (AArch64 adrp) needs the image to sit at the
   * same offset within a 4 KiB page as where it is loaded: a page start. */
  . = 0x1000;
  .text : ALIGN(0x1000) {
    *(.text.zevo_payload_entry)
    *(.text .text.*)
    *(.rodata .rodata.*)
  }
  .data : { *(.data .data.* .bss .bss.* COMMON) }
  ASSERT(SIZEOF(.data) == 0, "payloads have no writable data")
  /DISCARD/ : { *(.comment) *(.note.*) *(.eh_frame) }
}
