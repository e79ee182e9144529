/* Link map of the sample kernel: one loadable segment (code, KIP page, options record, data,
 * uninitialised data and stack), with the KIP page also covered by a program header of type
 * 0x10 and the options record by one of type 0x11.
 * Run through the C preprocessor: with KERNEL_PIE defined it is the map of the position-
 * independent kernel-reloc.elf, which also has a dynamic segment. KERNEL_BASE comes from the
 * linker's command line (--defsym): 0x00200000 for kernel.elf, an address outside RAM for
 * kernel-reloc.elf. With KIP_LAST defined (kernel-kipend.elf) the options record comes first
 * and the KIP page last, behind the uninitialised data, so that the image ends with it. */
OUTPUT_FORMAT("elf64-littleaarch64")
OUTPUT_ARCH(aarch64)
ENTRY(_start)

PHDRS
{
  image PT_LOAD FLAGS(7);
  kip 0x10 FLAGS(6);
  options 0x11 FLAGS(6);
#ifdef KERNEL_PIE
  dynamic PT_DYNAMIC FLAGS(6);
#endif
}

SECTIONS
{
  . = KERNEL_BASE;
  __image_start = .;
  .text : { *(.text.entry) *(.text .text.*) } :image
  .rodata : {
    *(.rodata .rodata.*)
    . = ALIGN(8);
    /* the link address of the first byte, as plain data (self-relocation, relocate.c) */
    __image_link_address = .;
    QUAD(__image_start)
  } :image

#ifdef KIP_LAST
  .kernel_options : ALIGN(16) { KEEP(*(.kernel_options)) } :image :options
#else
  /* the KIP page, then the options record right behind it */
  .kip : ALIGN(4096) { KEEP(*(.kip)) } :image :kip
  .kernel_options : { KEEP(*(.kernel_options)) } :image :options
#endif

  .data : ALIGN(16) { *(.data .data.*) } :image
  .got : { *(.got) *(.got.plt) } :image
#ifdef KERNEL_PIE
  .dynamic : { *(.dynamic) } :image :dynamic
#else
  .dynamic : { *(.dynamic) } :image
#endif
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
#ifdef KIP_LAST
  .kip : ALIGN(4096) { KEEP(*(.kip)) } :image :kip
#endif
  __image_end = .;

  /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) *(.interp) }
}
