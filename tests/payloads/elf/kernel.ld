/* Kernel test image: LINK_ADDR is given on the command line. The dynamic segment is empty
 * unless the image is linked position-independent. */
ENTRY(_start)
PHDRS
{
  text PT_LOAD FLAGS(5);
  data PT_LOAD FLAGS(6);
  dyn PT_DYNAMIC FLAGS(6);
  kip 0x10 FLAGS(6);
  kopts 0x11 FLAGS(6);
}
SECTIONS
{
  . = LINK_ADDR;
  .text : { *(.text*) } :text
  .dynsym : { *(.dynsym) } :text
  .dynstr : { *(.dynstr) } :text
  .hash : { *(.hash) } :text
  .gnu.hash : { *(.gnu.hash) } :text
  .rela.dyn : { *(.rela*) } :text
  . = ALIGN(0x1000);
  .kip : { *(.kip) } :data :kip
  .kopts : { *(.kopts) } :data :kopts
  .dynamic : { *(.dynamic) } :data :dyn
  .data : ALIGN(0x1000) { *(.data*) *(.got*) } :data
  .bss : { *(.bss*) } :data
  /DISCARD/ : { *(.note*) *(.comment) *(.interp) }
}
