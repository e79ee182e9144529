/* Pager and root task test images: LINK_ADDR is given on the command line. */
ENTRY(_start)
PHDRS
{
  text PT_LOAD FLAGS(5);
  data PT_LOAD FLAGS(6);
  dyn PT_DYNAMIC FLAGS(6);
}
SECTIONS
{
  . = LINK_ADDR;
  .text : { *(.text*) *(.rodata*) } :text
  .dynsym : { *(.dynsym) } :text
  .dynstr : { *(.dynstr) } :text
  .hash : { *(.hash) } :text
  .gnu.hash : { *(.gnu.hash) } :text
  .rela.dyn : { *(.rela*) } :text
  . = ALIGN(0x1000);
  .dynamic : { *(.dynamic) } :data :dyn
  .data : { *(.data*) *(.got*) } :data
  .bss : { *(.bss*) } :data
  /DISCARD/ : { *(.note*) *(.comment) *(.interp) }
}
