/* zqfw: the minimal UEFI environment for QEMU's xlnx-zcu102. QEMU loads this ELF by its
 * program headers; everything it owns lies in the DDR at 0x8_0000_0000 (run with -m 3G or
 * more), clear of the low 2 GiB that the loaded image scans and hands on. */
OUTPUT_FORMAT("elf64-littleaarch64")
OUTPUT_ARCH(aarch64)
ENTRY(_start)
SECTIONS
{
  . = 0x800000000;
  .text : {
    KEEP(*(.text.start))
    *(.text .text.*)
  }
  .rodata : { *(.rodata .rodata.*) }
  .data : { *(.data .data.*) }
  .bss (NOLOAD) : ALIGN(16) {
    __bss_start = .;
    *(.bss .bss.*)
    *(COMMON)
    . = ALIGN(16);
    __bss_end = .;
  }
  /* stacks and the pool: not cleared */
  .noinit (NOLOAD) : ALIGN(4096) { *(.noinit .noinit.*) }
  __fw_end = .;
  /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) }
}
