#include "ARCH-arm64/board_zynqmp.h"

#include <stdio.h>

#include "drivers.h"
#include "efi.h"
#include "page.h"
#include "region.h"
#include "startup_panic.h"

Board_description const zynqmp_board = {
  .name = "zynqmp",
  .uart = Uart_cadence::console,
  .uart_base = 0xff000000,    // UART0
  .uart_clock = 99648000,     // UART0's reference clock on the board (not a round 100 MHz)
  .uart_baud = 115200,
  .uart_irq = 53,             // SPI 21, UART0's interrupt
  .claim_handed_over = nullptr,
};

uint64_t Platform_zynqmp::scan_ram_size(uint64_t image_begin, uint64_t image_end, bool *limited)
{
  uint64_t e = (image_end + 0xfffff) & ~0xfffffULL;
  uint64_t l = e < Ram_scan_limit ? e : Ram_scan_limit;
  uint32_t s = 0x100000;
  while (s < l)
    s <<= 1;

  printf("  Scanning up to %ld MB RAM, starting at offset %ldMB\n", 2048L, long(s >> 20));
  *limited = false;

  // The probes: the words at ofs + a for a = 0, s, 2s, ... below the limit. The first of them
  // that lies in an occupied region or in the loaded image (which enters the region list
  // only later): true, with its address and the last byte of what it meets.
  auto occupied = [=](uint64_t ofs, uint64_t *at, uint64_t *last) {
    for (uint64_t a = 0; a <= Ram_scan_limit - 1; a = a ? a << 1 : s)
      {
        uint64_t p = ofs + a;
        *at = p;
        if (p < image_end && p + 8 > image_begin)
          {
            *last = image_end - 1;
            return true;
          }
        if (Region const *r = regions.find(Region(p, p + 7)))
          {
            *last = r->end();
            return true;
          }
      }
    return false;
  };
  uint64_t ofs = 0, at, last;
  while (ofs < s && occupied(ofs, &at, &last))
    ofs = page_up(ofs + (last + 1 - at));   // that probe behind it
  if (ofs >= s)
    {
      printf("  WARNING: RAM scan left out: every probe position meets firmware memory\n");
      return Ram_scan_limit;
    }
  if (ofs)
    printf("  WARNING: RAM scan probes moved up by %llx, off firmware memory\n",
           static_cast<unsigned long long>(ofs));

  auto word = [](uint64_t a) { return phys_ptr<uint64_t volatile>(a); };
  for (uint64_t a = s; a <= Ram_scan_limit - 1; a <<= 1)
    *word(ofs + a) = 0;
  *word(ofs) = Ram_probe_value;
  for (uint64_t a = s; a <= Ram_scan_limit - 1; a <<= 1)
    if (*word(ofs + a) == Ram_probe_value)
      {
        *limited = true;
        return a;
      }
  return Ram_scan_limit;
}

void Platform_zynqmp::add_firmware_regions(Efi_memory_map const &map)
{
  uint64_t b = loaded_image_begin(), e = loaded_image_end();
  Firmware_memory::add_regions(map, b, e, 0, Ram_scan_limit - 1);
  // and what lies in RAM that "-mem=" gives beyond the scan range
  for (Region const *r = ram.begin(); r != ram.end(); ++r)
    if (r->end() >= Ram_scan_limit)
      Firmware_memory::add_regions(map, b, e,
                                   r->begin() < Ram_scan_limit ? uint64_t(Ram_scan_limit)
                                                               : r->begin(),
                                   r->end());
}

void Platform_zynqmp::read_firmware_regions()
{
  Firmware_memory::Map_reading reading;
  if (reading.read() == EFI_SUCCESS)
    return add_firmware_regions(reading.map);
  // The RAM scan and the placements go on without it, as on a board whose firmware keeps
  // nothing in the RAM the loader works in.
  printf("  WARNING: ");
  reading.print_failure();
  printf(": firmware memory not kept free\n");
}

void Platform_zynqmp::setup_memory_map()
{
  read_firmware_regions();
  _firmware_regions_added = true;
  bool limited;
  uint64_t size = scan_ram_size(loaded_image_begin(), loaded_image_end(), &limited);
  printf("  Memory size is %ldMB%s (%08lx - %08lx)\n", long(size >> 20),
         limited ? " (Limited by Scan)" : "", 0UL, static_cast<unsigned long>(size - 1));
  ram.add(Region(0, size - 1, ".ram", Region::Ram), false);
  post_memory_map();
}

void Platform_zynqmp::init_regions()
{
  // (with "-mem=" ranges the RAM scan did not run)
  if (!_firmware_regions_added)
    read_firmware_regions();
  _firmware_regions_added = false;
  // the console and the reset registers, which "-mem=" RAM may cover
  Firmware_memory::Device const devices[] = { uart_registers(),
                                              { Reset_base, Reset_base + 0xfff, ".reset" } };
  Firmware_memory::reserve_devices(devices, devices + 2);
}

void Platform_zynqmp::reboot()
{
  efi_reset_system();
  *phys_ptr<uint32_t volatile>(Reset_unlock) = Reset_unlock_key;
  *phys_ptr<uint32_t volatile>(Reset_control) = Reset_soft;
}
