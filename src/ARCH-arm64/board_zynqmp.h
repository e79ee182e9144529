#pragma once
// The zynqmp board: Zynq UltraScale+ MPSoC, one kernel node, RAM from address 0, the Cadence
// UART at 0xFF000000.
//
// The RAM is the DDR's low 2 GiB as far as the RAM size scan finds it. The firmware (U-Boot on
// a real board) may live in that RAM and stays active while the loader runs: before the scan,
// the board reads the firmware's memory map and enters what lies in the low 2 GiB of every
// range the firmware still uses into the region list, as the qemu_virt board does
// (ARCH-arm64/firmware_memory.h), so that the scan's probes, presetting, the free-RAM search
// and every placement keep out of it, and the kernel receives the firmware's run-time and
// reserved ranges as reserved descriptors. What the firmware uses elsewhere (a firmware that
// keeps itself in the DDR at 0x8_0000_0000, as the test firmware does) is outside the RAM the
// loader works in and enters no list, unless "-mem=" ranges give RAM there.
//
// RAM that "-mem=" ranges give over the board's console UART or its reset registers would be
// preset, or handed out, with them: init_regions() enters those register blocks as reserved
// memory (Firmware_memory::reserve_devices), with a warning.

#include "ARCH-arm64/firmware_memory.h"
#include "ARCH-arm64/platform.h"
#include "boot_modules.h"

class Platform_zynqmp : public Platform_arm, public Boot_modules_image_mode,
                        public Firmware_memory
{
public:
  enum : uint64_t { Uart_base = 0xff000000, Reset_base = 0xf8000000, Ram_scan_limit = 0x80000000 };
  enum : uint32_t { Uart_clock = 99648000, Uart_baud = 115200, Uart_irq = 53 };
  // The reset when the firmware's returns: the unlock key, then the soft reset bit.
  enum : uint64_t { Reset_unlock = Reset_base + 0x008, Reset_control = Reset_base + 0x200 };
  enum : uint32_t { Reset_unlock_key = 0xdf0d };

  void init() override;
  void setup_memory_map() override;
  void init_regions() override;
  Boot_modules *modules() override { return this; }
  bool probe() override { return true; }
  // The firmware's cold reset, then the reset registers; returns when neither reset.
  void reboot() override;
  // The firmware's watchdog stopped, then the kernel entered.
  void boot_kernel(unsigned long entry) override;
  virtual void post_memory_map() {}

  // The parts of init() that touch no hardware.
  static void fill_kernel_uart_config();
  // Size of RAM found by the scan over memory reached through phys_ptr(); the loaded image
  // (loader and payload) is [image_begin, image_end). The scan writes only words that neither
  // an entry of the region list nor the image covers: when a probe would hit one, all probes
  // move up by the same offset (the scan compares each probe with the word at the offset), or,
  // when no offset below the first probe clears them all, the scan is left out and the whole
  // scan range taken; either with a warning.
  uint64_t scan_ram_size(uint64_t image_begin, uint64_t image_end, bool *limited);
  // Reads the firmware's memory map (through the boot services) and enters it; without a map
  // (the firmware's or the pool's refusal) a warning, and nothing entered.
  virtual void read_firmware_regions();
  // Enters the ranges of the firmware's memory map that lie inside the scan range, or inside
  // RAM list ranges beyond it ("-mem="), into the region list (the loaded image left out).
  void add_firmware_regions(Efi_memory_map const &map);

private:
  bool _firmware_regions_added = false;   // by setup_memory_map, for init_regions
};
