#pragma once
// The zynqmp board: Zynq UltraScale+ MPSoC, one kernel node, RAM from address 0, the Cadence
// UART at 0xFF000000.
//
// The RAM is the DDR's low 2 GiB as far as the RAM size scan finds it. The firmware (U-Boot on
// a real board) may live in that RAM and stays active while the loader runs: before the scan,
// the board reads the firmware's memory map and enters what lies in the low 2 GiB of every
// range the firmware still uses into the region list, as the qemu_virt board does
// (firmware_memory.h), so that the scan's probes, presetting, the free-RAM search
// and every placement keep out of it, and the kernel receives the firmware's run-time and
// reserved ranges as reserved descriptors. What the firmware uses elsewhere (a firmware that
// keeps itself in the DDR at 0x8_0000_0000, as the test firmware does) is outside the RAM the
// loader works in and enters no list, unless "-mem=" ranges give RAM there.
//
// RAM that "-mem=" ranges give over the board's console UART or its reset registers would be
// preset, or handed out, with them: init_regions() enters those register blocks as reserved
// memory (Firmware_memory::reserve_devices), with a warning.

#include "board.h"
#include "efi_platform.h"

extern Board_description const zynqmp_board;

class Platform_zynqmp : public Platform_efi
{
public:
  Platform_zynqmp() : Platform_efi(zynqmp_board) {}

  // The RAM the loader works in without "-mem=": the DDR's low 2 GiB, the part of the DDR
  // that the address map places at 0 (the rest lies at 0x8_0000_0000).
  enum : uint64_t { Ram_scan_limit = 0x80000000 };
  // The scan writes this to address 0 and finds where it reads it back: where RAM repeats.
  // (Any value but 0 would do: the probed words are cleared first.)
  enum : uint64_t { Ram_probe_value = 0x12345678 };
  // The reset when the firmware's returns: the system-level control registers at 0xf8000000
  // as the Zynq-7000 family lays them out (SLCR_UNLOCK at +0x008, whose key 0xdf0d lifts their
  // write protection; PSS_RST_CTRL at +0x200, whose bit 0, SOFT_RST, resets the system).
  enum : uint64_t { Reset_base = 0xf8000000, Reset_unlock = Reset_base + 0x008,
                    Reset_control = Reset_base + 0x200 };
  enum : uint32_t { Reset_unlock_key = 0xdf0d, Reset_soft = 1 };

  void setup_memory_map() override;
  void init_regions() override;
  // The firmware's cold reset, then the reset registers; returns when neither reset.
  void reboot() override;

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
