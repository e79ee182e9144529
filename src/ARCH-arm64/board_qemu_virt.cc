#include "ARCH-arm64/board_qemu_virt.h"

#include <stdio.h>

#include "drivers.h"
#include "startup.h"

namespace {

using Use = Platform_qemu_virt::Use;

// The uses, one object each: runs of descriptors are joined when their uses are the same
// object.
Use const use_free = { true, nullptr, Region::Ram, 0 };
Use const use_boot = { true, ".efi_boot", Region::Boot, 0 };
Use const use_runtime = { false, ".efi_runtime", Region::Arch, Platform_qemu_virt::Fw_runtime };
Use const use_acpi = { false, ".efi_acpi", Region::Arch, Platform_qemu_virt::Fw_acpi };
Use const use_mmio = { false, ".efi_mmio", Region::Arch, Platform_qemu_virt::Fw_mmio };
Use const use_reserved = { false, ".efi_reserved", Region::Arch, Platform_qemu_virt::Fw_reserved };

Use const *use_ptr(uint32_t efi_type)
{
  switch (efi_type)
    {
    case EfiConventionalMemory:
      return &use_free;
    case EfiLoaderCode:
    case EfiLoaderData:
    case EfiBootServicesCode:
    case EfiBootServicesData:
      return &use_boot;
    case EfiRuntimeServicesCode:
    case EfiRuntimeServicesData:
      return &use_runtime;
    case EfiACPIReclaimMemory:
    case EfiACPIMemoryNVS:
      return &use_acpi;
    case EfiMemoryMappedIO:
    case EfiMemoryMappedIOPortSpace:
      return &use_mmio;
    default:          // reserved, unusable, PAL code, persistent, types of later firmware
      return &use_reserved;
    }
}

enum : unsigned { Max_descriptors = Platform_qemu_virt::Map_room / sizeof(EFI_MEMORY_DESCRIPTOR) };
enum : uint64_t { Page = 4096 };

// The map's descriptors in ascending address order (indices).
uint16_t order[Max_descriptors];

// Calls emit(begin, end, use) for every run of touching or overlapping descriptors, in
// ascending address order, whose key(use) is the same non-null object. (Descriptors of
// different uses that overlap, which a sound map does not have, come out as overlapping
// runs: the region list then stops the boot with its overlap report.)
template <typename Key, typename Emit>
void for_each_run(Efi_memory_map const &map, Key key, Emit emit)
{
  unsigned n = map.count();
  if (n > Max_descriptors)
    panic("Firmware memory map: %u descriptors, room for %u", n, unsigned(Max_descriptors));

  // insertion sort by start address (firmwares list their maps in either order)
  for (unsigned i = 0; i < n; ++i)
    {
      unsigned j = i;
      for (; j > 0 && map.at(order[j - 1])->PhysicalStart > map.at(i)->PhysicalStart; --j)
        order[j] = order[j - 1];
      order[j] = static_cast<uint16_t>(i);
    }

  Use const *run = nullptr;
  uint64_t begin = 0, end = 0;
  for (unsigned i = 0; i < n; ++i)
    {
      EFI_MEMORY_DESCRIPTOR const *d = map.at(order[i]);
      if (d->NumberOfPages == 0)
        continue;
      uint64_t b = d->PhysicalStart;
      if (b & (Page - 1) || d->NumberOfPages - 1 > (~0ULL - b) / Page)
        panic("Firmware memory map: bad descriptor at %llx, %llu pages",
              static_cast<unsigned long long>(b),
              static_cast<unsigned long long>(d->NumberOfPages));
      uint64_t e = b + d->NumberOfPages * Page - 1;
      Use const *u = key(use_ptr(d->Type));
      if (run && u == run && b <= end + 1)
        {
          if (e > end)
            end = e;
          continue;
        }
      if (run)
        emit(begin, end, run);
      run = u;
      begin = b;
      end = e;
    }
  if (run)
    emit(begin, end, run);
}

} // namespace

Platform_qemu_virt::Use Platform_qemu_virt::use_of(uint32_t efi_type)
{
  return *use_ptr(efi_type);
}

void Platform_qemu_virt::fill_kernel_uart_config()
{
  set_kernel_uart_config(Uart_clock, Uart_baud, Uart_irq, Uart_base);
}

void Platform_qemu_virt::init()
{
  fill_kernel_uart_config();
  static Mmio_register_block regs(kernel_uart_config.base_address, 0);
  static Uart_pl011 uart(Uart_clock);
  uart.startup(&regs);
  uart.change_mode(3, Uart_baud);
  set_console(&uart);
}

Efi_memory_map Platform_qemu_virt::read_memory_map(Efi_pool_buffer const &buffer)
{
  if (!buffer.data())
    panic("Cannot allocate %lu bytes for the firmware memory map (status %lx)", buffer.size(),
          static_cast<unsigned long>(buffer.status()));
  Efi_memory_map map;
  EFI_STATUS status = efi_memory_map(buffer.data(), buffer.size(), &map);
  if (status == EFI_BUFFER_TOO_SMALL)
    panic("Firmware memory map too large: %lu bytes, room for %u", map.size, unsigned(Map_room));
  if (status != EFI_SUCCESS)
    panic("Cannot read the firmware memory map (status %lx)", static_cast<unsigned long>(status));
  return map;
}

unsigned Platform_qemu_virt::add_ram(Efi_memory_map const &map)
{
  unsigned ranges = 0;
  for_each_run(map, [](Use const *u) { return u->ram ? &use_free : nullptr; },
               [&ranges](uint64_t b, uint64_t e, Use const *) {
                 ram.add(Region(b, e, ".ram", Region::Ram), false);
                 ++ranges;
               });
  return ranges;
}

void Platform_qemu_virt::add_regions(Efi_memory_map const &map, uint64_t image_begin,
                                     uint64_t image_end)
{
  uint64_t ib = image_begin & ~(Page - 1);
  uint64_t ie = ((image_end + Page - 1) & ~(Page - 1)) - 1;
  auto add = [](uint64_t b, uint64_t e, Use const *u) {
    regions.add(Region(b, e, u->name, u->type, u->sub_type), false);
  };
  for_each_run(map, [](Use const *u) { return u->name ? u : nullptr; },
               [&](uint64_t b, uint64_t e, Use const *u) {
                 if (image_end <= image_begin || e < ib || b > ie)
                   return add(b, e, u);
                 if (b < ib)
                   add(b, ib - 1, u);
                 if (e > ie)
                   add(ie + 1, e, u);
               });
}

void Platform_qemu_virt::setup_memory_map()
{
  Efi_pool_buffer buffer(Map_room);
  Efi_memory_map map = read_memory_map(buffer);
  printf("  Firmware memory map: %u descriptors\n", map.count());
  add_ram(map);
  post_memory_map();
}

uint64_t Platform_qemu_virt::loaded_image_begin()
{
  return to_phys(reinterpret_cast<void const *>(bootstrap_image_start()));
}

uint64_t Platform_qemu_virt::loaded_image_end()
{
  uint64_t start = bootstrap_image_start();
  uint64_t end = to_phys(reinterpret_cast<void const *>(start + loaded_image_size(start)));
  uint64_t data_end = to_phys(reinterpret_cast<void const *>(bootstrap_image_end()));
  return end > data_end ? end : data_end;
}

void Platform_qemu_virt::init_regions()
{
  Efi_pool_buffer buffer(Map_room);
  add_regions(read_memory_map(buffer), loaded_image_begin(), loaded_image_end());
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
      uint64_t b = r->begin() & ~(Page - 1);
      uint64_t e = (r->end() | (Page - 1)) + 1;
      if (b < claimed_end)
        b = claimed_end;    // (a page shared with the previous entry is claimed already)
      if (e == 0 || b >= e)
        continue;
      EFI_STATUS status = efi_allocate_pages(b, (e - b) / Page, EfiLoaderCode);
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
  // The boot manager's watchdog would reset the machine five minutes after it started the
  // loader, kernel or not.
  efi_disable_watchdog();
  Platform_arm::boot_kernel(entry);
}

void Platform_qemu_virt::reboot()
{
  efi_reset_system();
}

#ifdef ZQ_TARGET
namespace {
__attribute__((init_priority(101))) Platform_qemu_virt board;
ZQ_REGISTER_PLATFORM(board);
}
#endif
