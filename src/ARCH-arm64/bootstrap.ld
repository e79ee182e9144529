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
  /* the end of the file: the data section's bytes in it, on the header's FileAlignment */
  _edata = ALIGN(512);
  _data_size = _edata - _data;

  /* The zero-initialised data: in the image, not in the file. The PE data section reaches
     over them up to the image's end (tools/make-efi.sh sets its VirtualSize and SizeOfImage
     there), and the firmware zeroes what lies behind a section's bytes in the file. They may
     start on the file's last bytes, which are zeros. */
  .bss : ALIGN(16)
  {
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
  . = ALIGN(4096);
  _bootstrap_image_end = .;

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
