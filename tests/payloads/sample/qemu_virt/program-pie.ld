/* Link map of the position-independent pager and root task for QEMU virt (qemu_virt.mk): the
 * loadable segment of common/program.ld at LINK_BASE, plus a dynamic segment. The link
 * addresses lie below the machine's RAM (from 0x40000000), so the loader places the programs
 * elsewhere by an offset; the root task applies its R_AARCH64_RELATIVE entries at entry
 * (kernel/relocate.c, which needs the symbols defined here). */
OUTPUT_FORMAT("elf64-littleaarch64")
OUTPUT_ARCH(aarch64)
ENTRY(_start)

PHDRS
{
  image PT_LOAD FLAGS(7);
  dynamic PT_DYNAMIC FLAGS(6);
}

SECTIONS
{
  . = LINK_BASE;
  __image_start = .;
  .text : { *(.text.entry) *(.text .text.*) } :image
  .rodata : {
    *(.rodata .rodata.*)
    . = ALIGN(8);
    /* the link address of the first byte, as plain data (self-relocation) */
    __image_link_address = .;
    QUAD(__image_start)
  } :image
  .data : ALIGN(16) { *(.data .data.*) } :image
  .got : { *(.got) *(.got.plt) } :image
  .dynamic : { *(.dynamic) } :image :dynamic
  .dynsym : { *(.dynsym) } :image
  .dynstr : { *(.dynstr) } :image
  .hash : { *(.hash) } :image
  .gnu.hash : { *(.gnu.hash) } :image
  .rela.dyn : {
    __rela_start = .;
    *(.rela.dyn) *(.rela.*)
    __rela_end = .;
  } :image
  .bss : ALIGN(16) { *(.bss .bss.*) *(COMMON) } :image

  /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) *(.interp) }
}
