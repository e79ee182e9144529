#include "board_generic.h"

#include <stdio.h>
#include <string.h>

#include "drivers.h"
#include "efi.h"
#include "firmware_tables/dt_console.h"
#include "firmware_tables/spcr.h"
#include "region.h"

using namespace Firmware_tables;

Generic_console generic_find_console(void const *fdt, void const *rsdp)
{
  Generic_console c{};
  c.platform_name = "generic";
  if (fdt)
    {
      size_t size = dt_header_size(fdt);
      c.platform_name = dt_platform_name(fdt, size);
      c.fdt = fdt;
      Dt_console d = dt_find_console(fdt, size);
      c.path = d.path;
      c.path_len = d.path_len;
      if (d.status == Dt_status::Ok)
        {
          c.uart = d.uart;
          c.source = "device tree";
          return c;
        }
      c.dt_problem = dt_status_text(d.status);
    }
  else
    c.dt_problem = "no device tree";
  size_t size = 0;
  void const *spcr = rsdp ? acpi_find_table(rsdp, "SPCR", &size) : nullptr;
  if (!spcr)
    {
      c.spcr_problem = "no SPCR";
      return c;
    }
  Spcr_console s = spcr_find_console(spcr, size);
  if (s.status != Spcr_status::Ok)
    {
      c.spcr_problem = spcr_status_text(s.status);
      return c;
    }
  c.uart = s.uart;
  c.source = "SPCR";
  // QEMU's ACPI tables carry its OEM ID "BOCHS " (header bytes 10-15)
  if (size >= 16 && !memcmp(static_cast<char const *>(spcr) + 10, "BOCHS ", 6))
    c.platform_name = "qemu_virt";
  return c;
}

// The model that host boots of the image tool take for this board: a machine whose tables
// name no board the loader knows, with the console that the generic board finds under QEMU's
// virt (the PL011, its tree's 24 MHz clock and no baud rate: the line as the firmware left it).
Board_description const generic_board = {
  .name = "generic",
  .uart = Uart_pl011::console,
  .uart_base = 0x09000000,
  .uart_clock = 0,
  .uart_baud = 0,
  .uart_irq = 33,
  .claim_handed_over = Platform_efi::claim_handed_over_memory,
};

void generic_describe(Board_description *d, Generic_console const &c)
{
  d->name = c.platform_name;
  // (what the kernel receives lies in what the firmware counts as free)
  d->claim_handed_over = Platform_efi::claim_handed_over_memory;
  d->uart = nullptr;
  switch (c.uart.kind)
    {
    case Uart_kind::Pl011:
    case Uart_kind::Sbsa:   // (the PL011 driver without its divisor: the clock stays 0)
      d->uart = Uart_pl011::console;
      break;
    case Uart_kind::Cadence:
      d->uart = Uart_cadence::console;
      break;
    default:
      return;
    }
  d->uart_base = c.uart.base;
  d->uart_irq = c.uart.irq;
  d->uart_baud = c.uart.baud;
  bool divisor_known = c.uart.clock && c.uart.baud && c.uart.kind != Uart_kind::Sbsa;
  d->uart_clock = divisor_known ? c.uart.clock : 0;
}

bool generic_uart_in_memory(Efi_memory_map const &map, uint64_t base)
{
  uint64_t const end = base + 4095;
  for (unsigned i = 0; i < map.count(); ++i)
    {
      EFI_MEMORY_DESCRIPTOR const *d = map.at(i);
      if (d->Type == EfiMemoryMappedIO || d->Type == EfiMemoryMappedIOPortSpace
          || !d->NumberOfPages)
        continue;
      uint64_t const b = d->PhysicalStart, e = b + d->NumberOfPages * 4096 - 1;
      if (b <= end && base <= e)
        return true;
    }
  return false;
}

bool Platform_generic::probe()
{
  static EFI_GUID const dt_guid = { 0xb1b621d5, 0xf19c, 0x41a5,
                                    { 0x83, 0x0b, 0xd9, 0x15, 0x2c, 0x69, 0xaa, 0xe0 } };
  _found = generic_find_console(efi_config_table(dt_guid),
                                reinterpret_cast<void const *>(efi_info.rsdp));
  generic_describe(&_desc, _found);
  Firmware_memory::Map_reading reading;
  if (_desc.uart && reading.read() == EFI_SUCCESS
      && generic_uart_in_memory(reading.map, _desc.uart_base))
    {
      // (the reason in the fallback's WARNING)
      char const *why = "its UART lies in memory that the firmware's map lists";
      (strcmp(_found.source, "SPCR") == 0 ? _found.spcr_problem : _found.dt_problem) = why;
      _desc.uart = nullptr;
    }
  return true;
}

void Platform_generic::init()
{
  Generic_console const &c = _found;
  if (!_desc.uart)
    {
      printf("WARNING: the firmware describes no console UART that the loader drives\n"
             "         (device tree: %s; ACPI: %s): the firmware console serves the whole\n"
             "         boot, and the kernel is told of no UART.\n",
             c.dt_problem ? c.dt_problem : "-", c.spcr_problem ? c.spcr_problem : "-");
      return;
    }
  fill_kernel_uart_config();
  // (Uart_kind has the record's kind numbers)
  kernel_uart_config.flags = uint8_t(ZQ_UART_FLAG_FOUND | uint8_t(c.uart.kind));
  kernel_uart_config.reserved = reinterpret_cast<uintptr_t>(c.fdt);
  start_console_uart(_desc);
  printf("  Console: %s UART at %llx from the %s%s%.*s, irq %u, %s\n",
         c.uart.kind == Uart_kind::Cadence ? "Cadence" : "PL011",
         static_cast<unsigned long long>(_desc.uart_base), c.source, c.path ? " " : "",
         c.path ? c.path_len : 0, c.path ? c.path : "", _desc.uart_irq,
         _desc.uart_clock ? "line set up for its clock" : "line as the firmware left it");
}

void Platform_generic::init_regions()
{
  Firmware_memory::Map_reading reading;
  Firmware_memory::add_regions(reading.map_or_panic(), loaded_image_begin(),
                               loaded_image_end());
  // The device tree stays the kernel's to read: where the firmware keeps it in boot-services
  // memory (EDK2), which the kernel may take, it enters as firmware tables too.
  if (size_t size = _found.fdt ? dt_header_size(_found.fdt) : 0)
    {
      uint64_t b = reinterpret_cast<uintptr_t>(_found.fdt);
      Region const r(b & ~uint64_t(4095), (b + size - 1) | 4095, ".efi_fdt", Region::Arch,
                     Firmware_memory::Fw_acpi);
      Region const *in = regions.contains(r);
      if (!in || in->type() != Region::Arch)
        regions.add(r, true);
    }
  if (!_desc.uart)
    return;
  Firmware_memory::Device const uart = uart_registers();
  Firmware_memory::reserve_devices(&uart, &uart + 1);
}
