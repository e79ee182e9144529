/* Link map of the minimal kernel: one loadable segment; the KIP page also in a program header
 * of type 0x10, the options record in one of type 0x11; a dynamic section so that the loader
 * may place the kernel elsewhere in RAM (the code is position-independent and needs no
 * relocation). */
ENTRY(_start)
PHDRS
{
  image PT_LOAD FLAGS(7);
  kip 0x10 FLAGS(6);
  options 0x11 FLAGS(6);
  dynamic PT_DYNAMIC FLAGS(6);
}
SECTIONS
{
  . = 0x40200000;
  .text : { *(.text.entry) *(.text .text.*) *(.rodata .rodata.*) } :image
  .kip : ALIGN(4096) { KEEP(*(.kip)) } :image :kip
  .kernel_options : { KEEP(*(.kernel_options)) } :image :options
  .data : { *(.data .data.*) *(.got*) } :image
  .dynamic : { *(.dynamic) } :image :dynamic
  .dyn : { *(.dynsym) *(.dynstr) *(.hash) *(.gnu.hash) *(.rela.*) } :image
  .bss : ALIGN(16) { *(.bss .bss.*) *(COMMON) } :image
  /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) *(.interp) }
}
