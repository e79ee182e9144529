/* Link map of the pager and the root task: one loadable segment at LINK_BASE (--defsym). */
OUTPUT_FORMAT("elf64-littleaarch64")
OUTPUT_ARCH(aarch64)
ENTRY(_start)

PHDRS
{
  image PT_LOAD FLAGS(7);
}

SECTIONS
{
  . = LINK_BASE;
  .text : { *(.text.entry) *(.text .text.*) } :image
  .rodata : { *(.rodata .rodata.*) } :image
  .data : ALIGN(16) { *(.data .data.*) *(.got) *(.got.plt) } :image
  .bss : ALIGN(16) { *(.bss .bss.*) *(COMMON) } :image
  /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) *(.interp) *(.dynamic) *(.dynsym) *(.dynstr) *(.hash) *(.gnu.hash) }
}
