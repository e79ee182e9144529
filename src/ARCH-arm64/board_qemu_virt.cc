#include "ARCH-arm64/board_qemu_virt.h"

#include <stdio.h>

#include "drivers.h"
#include "page.h"
#include "startup_panic.h"

void Platform_qemu_virt::fill_kernel_uart_config()
{
  set_kernel_uart_config(Uart_clock, Uart_baud, Uart_irq, Uart_base);
}

void Platform_qemu_virt::init()
{
  fill_kernel_uart_config();
  start_console_uart<Uart_pl011>(Uart_clock, Uart_baud);
}

void Platform_qemu_virt::setup_memory_map()
{
  Map_reading reading;
  Efi_memory_map const &map = reading.map_or_panic();
  printf("  Firmware memory map: %u descriptors\n", map.count());
  add_ram(map);
  post_memory_map();
}

void Platform_qemu_virt::init_regions()
{
  Map_reading reading;
  add_regions(reading.map_or_panic(), loaded_image_begin(), loaded_image_end());
  // the console, which "-mem=" RAM may cover
  static Device const uart = { Uart_base, Uart_base + 0xfff, ".uart" };
  reserve_devices(&uart, &uart + 1);
}

void Platform_qemu_virt::claim_handed_over_memory()
{
  uint64_t claimed_end = 0;   // behind the last page claimed (the list is in address order)
  for (Region const *r = regions.begin(); r != regions.end(); ++r)
    {
      switch (r->type())
        {
        case Region::Kern:
        case Region::Mempgr:
        case Region::Root:
        case Region::Info:
          break;
        default:
          continue;
        }
      uint64_t b = page_down(r->begin());
      uint64_t e = (r->end() | (page_size - 1)) + 1;
      if (b < claimed_end)
        b = claimed_end;    // (a page shared with the previous entry is claimed already)
      if (e == 0 || b >= e)
        continue;
      EFI_STATUS status = efi_allocate_pages(b, (e - b) / page_size, EfiLoaderCode);
      if (status != EFI_SUCCESS)
        printf("  WARNING: firmware did not hand over %llx-%llx (status %lx)\n",
               static_cast<unsigned long long>(b), static_cast<unsigned long long>(e - 1),
               static_cast<unsigned long>(status));
      claimed_end = e;
    }
  fflush(stdout);
}

void Platform_qemu_virt::boot_kernel(unsigned long entry)
{
  claim_handed_over_memory();
  efi_stop_network();   // the firmware's network cards would write into the kernel's memory
  // The boot manager's watchdog would reset the machine five minutes after it started the
  // loader, kernel or not.
  efi_disable_watchdog();
  Platform_arm::boot_kernel(entry);
}

void Platform_qemu_virt::reboot()
{
  efi_reset_system();
}
