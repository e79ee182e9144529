/*
 * Drives a board's start on top of live firmware: console first, then RAM and regions from the
 * firmware's memory map, and finally the hand-over to the kernel. The map is read anew for each of
 * the two memory steps. Claiming pages depends on the region list being complete and in address
 * order.
 */
#include "efi_platform.h"

#include <stdio.h>

#include "efi.h"
#include "region.h"
#include "startup_panic.h"

namespace {
enum : uint64_t { Page = 4096 };
}

void Platform_efi::fill_kernel_uart_config()
{
  set_kernel_uart_config(board);
}

void Platform_efi::init()
{
  fill_kernel_uart_config();
  start_console_uart(board);
}

void Platform_efi::setup_memory_map()
{
  Firmware_memory::Map_reading reading;
  Efi_memory_map const &map = reading.map_or_panic();
  printf("  Firmware memory map: %u descriptors\n", map.count());
  Firmware_memory::add_ram(map);
  post_memory_map();
}

Firmware_memory::Device Platform_efi::uart_registers() const
{
  // The end is inclusive: base 0x9000000 gives 0x9000000-0x9000fff.
  return { board.uart_base, board.uart_base + Page - 1, ".uart" };
}

void Platform_efi::init_regions()
{
  Firmware_memory::Map_reading reading;
  Firmware_memory::add_regions(reading.map_or_panic(), loaded_image_begin(),
                               loaded_image_end());
  // the console, which "-mem=" RAM may cover
  Firmware_memory::Device const uart = uart_registers();
  Firmware_memory::reserve_devices(&uart, &uart + 1);
}

void Platform_efi::claim_handed_over_memory()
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
      uint64_t b = r->begin() & ~(Page - 1);
      // Region ends are inclusive. An entry 0x40001200-0x400034ff gives b = 0x40001000 and e =
      // 0x40004000, three pages.
      uint64_t e = (r->end() | (Page - 1)) + 1;
      if (b < claimed_end)
        b = claimed_end;    // (a page shared with the previous entry is claimed already)
      // e wraps to 0 for an entry in the address space's last page; b >= e means earlier claims
      // already cover the entry.
      if (e == 0 || b >= e)
        continue;
      EFI_STATUS status = efi_allocate_pages(b, (e - b) / Page, EfiLoaderCode);
      if (status != EFI_SUCCESS)
        printf("  WARNING: firmware did not hand over %llx-%llx (status %lx)\n",
               static_cast<unsigned long long>(b), static_cast<unsigned long long>(e - 1),
               static_cast<unsigned long>(status));
      // Advances after a refusal too, so a shared page is not requested twice.
      claimed_end = e;
    }
  fflush(stdout);
}

void Platform_efi::boot_kernel(unsigned long entry)
{
  // All three steps need boot services, so they precede the jump; without a hook nothing is
  // claimed.
  if (board.claim_handed_over)
    board.claim_handed_over();
  efi_stop_network();
  efi_disable_watchdog();
  Platform_arm::boot_kernel(entry);
}

void Platform_efi::reboot()
{
  efi_reset_system();
}
