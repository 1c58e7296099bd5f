/* Layout of a zevo program: one read+execute segment holding the code and
 * the read-only data (the program image, in which literal strings lie), then
 * the writable data, which starts with the interface table followed by the
 * subsystems' state records (the global slots). The version text
 * (runtime/base/version.cpp) is kept although nothing refers to it. */
ENTRY(_start)
PHDRS {
  image PT_LOAD FILEHDR PHDRS FLAGS(5);
  data PT_LOAD FLAGS(6);
  stack PT_GNU_STACK FLAGS(6);
}
SECTIONS {
  . = 0x400000 + SIZEOF_HEADERS;
  .text : {
    __zevo_image_start = .;
    *(.text.zevo_entry)
    *(.text .text.*)
  } :image
  .rodata : {
    KEEP(*(.rodata.zevo_version))  /* the version text, referenced by nothing */
    *(.rodata .rodata.*) *(.srodata .srodata.*)
  } :image
  .eh_frame : { *(.eh_frame) } :image
  __zevo_image_end = .;
  /* The writable data starts on a new 64 KiB page (the largest page size of
   * either architecture) at the same offset within the page as it has in the
   * file, so the file needs no padding between the two segments. */
  . = ALIGN(0x10000) + (. & 0xffff);
  .data : {
    *(.data.zevo_table)
    *(.data.zevo_state)
    *(.data .data.*)
  } :data
  .bss : { *(.bss .bss.*) *(COMMON) } :data
  /DISCARD/ : { *(.comment) *(.note.*) *(.gnu.hash) *(.dynsym) *(.dynstr) *(.interp) }
}
