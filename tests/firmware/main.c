/* zqfw: a minimal UEFI environment for QEMU's xlnx-zcu102, for tests only. It maps memory,
 * offers a system table on the UART, loads the PE32+ image that QEMU put at FW_STAGE to
 * FW_LOAD and calls its entry. */
#include "fw.h"

static __attribute__((noreturn)) void fail(char const *what, char const *why)
{
  fw_puts("zqfw: ");
  fw_puts(what);
  fw_puts(why);
  fw_puts("\r\n");
  fw_exit(FW_EXIT_NO_IMAGE);
}

void fw_main(void)
{
  uart_init();
  unsigned el = current_el();
  if (el != 1 && el != 2)
    fail("runs at EL1 or EL2 only", "");
  mmu_init(el);
  EFI_SYSTEM_TABLE *st = services_init();

  uint64_t size, entry;
  char const *error = pe_load((uint8_t const *)FW_STAGE, FW_STAGE_MAX, (uint8_t *)FW_LOAD,
                              FW_LOAD_LIMIT - FW_LOAD, &size, &entry);
  if (error)
    fail("cannot start the image at 0x810000000 (FW_STAGE): ", error);
  sync_icache((void *)FW_LOAD, size);
  EFI_HANDLE image = services_add_image((void *)FW_LOAD, size);

  /* A thread pointer of the firmware's own, which the image may change but must give back
     to what it starts (the boot tests look for it in the kernel). */
  __asm__ volatile("msr tpidr_el0, %0" :: "r"(FW_TPIDR_EL0));
  /* IRQ and FIQ unmasked, as EDK2 starts an image: no interrupt source is enabled here, so none
     is taken, but what the image hands on unmasked reaches its kernel so. */
  __asm__ volatile("msr daifclr, #3" ::: "memory");
  EFI_STATUS status = ((EFI_IMAGE_ENTRY_POINT)(FW_LOAD + entry))(image, st);
  fw_puts("zqfw: image returned status ");
  fw_puthex(status);
  fw_puts("\r\n");
  fw_exit(FW_EXIT_RETURNED);
}

/* kind: the vector's number, 0-3 current EL with SP0, 4-7 current EL with SPx, 8-11 lower EL
   AArch64, 12-15 lower EL AArch32; each group sync, IRQ, FIQ, SError. */
void fw_exception(uint64_t kind, uint64_t lr)
{
  static char const *const names[] = { "synchronous", "IRQ", "FIQ", "SError" };
  uint64_t esr, elr, far, spsr;
  unsigned el = current_el();
  if (el == 2)
    __asm__ volatile("mrs %0, esr_el2\n\tmrs %1, elr_el2\n\tmrs %2, far_el2\n\tmrs %3, spsr_el2"
                     : "=r"(esr), "=r"(elr), "=r"(far), "=r"(spsr));
  else
    __asm__ volatile("mrs %0, esr_el1\n\tmrs %1, elr_el1\n\tmrs %2, far_el1\n\tmrs %3, spsr_el1"
                     : "=r"(esr), "=r"(elr), "=r"(far), "=r"(spsr));
  fw_puts("\r\nzqfw: unexpected ");
  fw_puts(names[kind & 3]);
  fw_puts(" exception (vector ");
  fw_puthex(kind);
  fw_puts(") at EL");
  uart_putc('0' + el);
  fw_puts(": ESR ");
  fw_puthex(esr);
  fw_puts(" ELR ");
  fw_puthex(elr);
  fw_puts(" FAR ");
  fw_puthex(far);
  fw_puts(" SPSR ");
  fw_puthex(spsr);
  fw_puts(" LR ");
  fw_puthex(lr);
  fw_puts("\r\n");
  fw_exit(FW_EXIT_EXCEPTION);
}
