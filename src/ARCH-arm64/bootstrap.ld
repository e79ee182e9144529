/* Link map of the loader as a UEFI application (flat image, file offset = image offset).
 * The PE/COFF header that the start-up glue carries comes first, at offset 0. */
OUTPUT_FORMAT("elf64-littleaarch64", "elf64-littleaarch64", "elf64-littleaarch64")
OUTPUT_ARCH(aarch64)
ENTRY(_start)
SECTIONS
{
  .text 0x0 : {
    _text = .;
    _bootstrap_image_start = .;
    *(.text.head)
    *(.text)
    *(.text.*)
    *(.srodata)
    *(.rodata*)
    . = ALIGN(16);
  }
  _etext = .;
  _text_size = . - _text;
  .data : ALIGN(4096)
  {
    _data = .;
    /* the image info block first: its place is the data section's start, which the section
       table gives (the image tool and its check find it there); behind it the loader's own
       extent, _bootstrap_image_end from the image's start, as the code has it */
    KEEP(*(.data.image_info))
    QUAD(_bootstrap_image_end - _bootstrap_image_start)
    *(.sdata)
    *(.data)
    *(.data1)
    *(.data.*)
    . = ALIGN(8);
    /* the three constructor tables, run in this order by efi_main */
    __ctor_table1_start = .;
    KEEP(*(.preinit_array))
    __ctor_table1_end = .;
    __ctor_table2_start = .;
    KEEP(*(SORT(.ctors.*)))
    KEEP(*(.ctors))
    __ctor_table2_end = .;
    __ctor_table3_start = .;
    KEEP(*(SORT_BY_INIT_PRIORITY(.init_array.*)))
    KEEP(*(.init_array))
    __ctor_table3_end = .;
    /* the platform registry */
    . = ALIGN(8);
    __platform_registry_start = .;
    KEEP(*(zq_platform_registry))
    __platform_registry_end = .;
    /* thread-local data of the C library (errno): .data is the TLS segment and serves as
       the one thread's TLS block, see efi_main */
    *(.tdata .tdata.*)
    *(.tbss .tbss.*)
    *(.got.plt)
    *(.got)
    . = ALIGN(16);
    _bss = .;
    *(.sbss)
    *(.scommon)
    *(.dynbss)
    *(.bss)
    *(.bss.*)
    *(COMMON)
    . = ALIGN(16);
    _bss_end = .;
  }
  __tls_base = ADDR(.data);
  __arm64_tls_tcb_offset = MAX(16, ALIGNOF(.data));

  /* the dynamic section, which the start-up glue reads to relocate the image, with the data
     (it is data; in front of them it would take room on the code's last page) */
  .dynamic : { *(.dynamic) }
  /* the thread pointer for that block: the 16-byte control block before it, rounded to the
     block's alignment (so TPIDR_EL0 + tprel lands in .data). Unlike the absolute offset above,
     which a -shared link relocates as if it were an address, this one moves with the image. */
  __tls_thread_pointer = ADDR(.data) - MAX(16, ALIGNOF(.data));

  .rela.dyn : { *(.rela.dyn) }
  .rela.plt : { *(.rela.plt) }
  .rela.got : { *(.rela.got) }
  .rela.data : { *(.rela.data) *(.rela.data*) }
  . = ALIGN(4096);
  _edata = .;
  _bootstrap_image_end = .;
  _data_size = . - _data;

  . = ALIGN(4096);
  .dynsym : { *(.dynsym) }
  . = ALIGN(4096);
  .dynstr : { *(.dynstr) }
  /DISCARD/ :
  {
    *(.rel.reloc)
    *(.eh_frame)
    *(.note.GNU-stack)
    *(.note.gnu.build-id)
    *(.comment)
  }
}
