// The AArch64 platform layer: the kernel's exception level, the CPU identification block of
// the kernel info page, and the defaults of the platform operations that boards inherit.
// System registers are read through cpu.h.
#include "ARCH-arm64/platform.h"

#include "ARCH-arm64/cpu.h"
#include "board.h"
#include "boot_modules.h"
#include "efi.h"
#include "init_kip.h"
#include "link_layout.h"
#include "startup_kernel_options.h"
#include "startup_panic.h"

#include <stddef.h>
#include <stdlib.h>
#include <string.h>

namespace {

// Where each identification register goes in the KIP.
struct Cpu_id_slot
{
  uint16_t offset;
  Sysreg reg;
};

#define SLOT(field, reg) { offsetof(zq_kernel_info_t, field), Sysreg::reg }
Cpu_id_slot const cpu_id_slots[] = {
  SLOT(midr, Midr_el1),              SLOT(mpidr, Mpidr_el1),
  SLOT(revidr, Revidr_el1),          SLOT(id_pfr0, Id_pfr0_el1),
  SLOT(id_pfr1, Id_pfr1_el1),        SLOT(id_dfr0, Id_dfr0_el1),
  SLOT(id_afr0, Id_afr0_el1),        SLOT(id_mmfr0, Id_mmfr0_el1),
  SLOT(id_mmfr1, Id_mmfr1_el1),      SLOT(id_mmfr2, Id_mmfr2_el1),
  SLOT(id_mmfr3, Id_mmfr3_el1),      SLOT(id_isar0, Id_isar0_el1),
  SLOT(id_isar1, Id_isar1_el1),      SLOT(id_isar2, Id_isar2_el1),
  SLOT(id_isar3, Id_isar3_el1),      SLOT(id_isar4, Id_isar4_el1),
  SLOT(id_isar5, Id_isar5_el1),      SLOT(id_isar6, Id_isar6_el1),
  SLOT(id_aa64dfr0, Id_aa64dfr0_el1), SLOT(id_aa64dfr1, Id_aa64dfr1_el1),
  SLOT(id_aa64isar0, Id_aa64isar0_el1), SLOT(id_aa64isar1, Id_aa64isar1_el1),
  SLOT(id_aa64isar2, Id_aa64isar2_el1), SLOT(id_aa64mmfr0, Id_aa64mmfr0_el1),
  SLOT(id_aa64mmfr1, Id_aa64mmfr1_el1), SLOT(id_aa64pfr0, Id_aa64pfr0_el1),
  SLOT(id_aa64pfr1, Id_aa64pfr1_el1),
};
#undef SLOT

} // namespace

void Platform_arm::setup_kernel_config(zq_kernel_info_t *kip)
{
  detect_kernel_type(kip);
  for (Cpu_id_slot const &s : cpu_id_slots)
    {
      uint64_t v = read_sysreg(s.reg);
      memcpy(reinterpret_cast<char *>(kip) + s.offset, &v, sizeof(v));
    }

  zq_assert(kernel_type != EL_Support::Unknown);
  if (kernel_type == EL_Support::EL2 && !(read_sysreg(Sysreg::Current_el) & Current_el_el2_or_above))
    panic("Kernel requires EL2 (virtualization) but running in EL1.");
}

void Platform_arm::detect_kernel_type(zq_kernel_info_t *kip)
{
  char const *p = kip->strings();
  p += strlen(p) + 1;   // the kernel's version string
  for (; *p; p += strlen(p) + 1)
    if (!strcmp(p, "arm:hyp"))
      {
        kernel_type = EL_Support::EL2;
        return;
      }
  kernel_type = EL_Support::EL1;
}

void Platform_arm::reboot()
{
  zq_hang();
}

void Platform_arm::set_kernel_uart_config(Board_description const &board)
{
  kernel_uart_config.base_baud = board.uart_clock;
  kernel_uart_config.baud = board.uart_baud;
  kernel_uart_config.irq = board.uart_irq;
  kernel_uart_config.flags = 0;
  kernel_uart_config.access_type = ZQ_UART_ACCESS_MMIO32;
  kernel_uart_config.base_address = board.uart_base;
  loader_kernel_option_flags |= Kernel_options::Flag_board_uart;
}

void Platform_arm::start_console_uart(Board_description const &board)
{
  static Mmio_register_block regs(kernel_uart_config.base_address, 0);
  Uart &uart = board.uart(board.uart_clock);
  uart.startup(&regs);
  uart.change_mode(Uart::Mode_8n1, board.uart_baud);
  set_console(&uart);
}

uint64_t Platform_arm::loaded_image_begin()
{
  return phys_addr(reinterpret_cast<void const *>(bootstrap_image_start()));
}

uint64_t Platform_arm::loaded_image_end()
{
  uint64_t start = bootstrap_image_start();
  uint64_t end = phys_addr(reinterpret_cast<void const *>(start + loaded_image_size(start)));
  uint64_t data_end = phys_addr(reinterpret_cast<void const *>(bootstrap_image_end()));
  return end > data_end ? end : data_end;
}

void Platform_arm::setup_kernel_options(Kernel_options *options)
{
  // The platform word carries the address of an optional object the kernel may take over
  // from the loader; this build links none, so it is 0. The record need not be aligned.
  uint64_t const platform_object = 0;
  data_memory_barrier();
  for (unsigned i = 0; i < sizeof(options->platform_word); ++i)
    options->platform_word[i] = static_cast<uint8_t>(platform_object >> (8 * i));
}

void Platform_arm::reserve_cpu_boot()
{
  // No secondary-CPU start-up area is linked into this build: nothing to reserve.
}

void Platform_arm::boot_kernel(unsigned long entry)
{
  // The state at entry: docs/robustness.md, "The state at kernel entry". IRQ and FIQ are
  // masked: the firmware's vectors and timer stay armed (boot services were not exited), and
  // its handlers would run over memory that is the kernel's now.
  mask_interrupts();
  enter_kernel(entry);
  fatal_exit(-100);
}
