#pragma once
// The firmware's memory map as the boards that run under a firmware living in their RAM read
// it. The firmware stays active until the kernel takes over (boot services are not exited), so
// such a board enters every range the firmware still uses into the region list:
//
//   firmware memory type                     RAM list   region list
//   conventional                             .ram       -
//   boot-services code/data,                 .ram       ".efi_boot", Boot: kept free while
//   loader code/data (except this image)                the loader runs, RAM for the kernel
//   run-time services code/data              -          ".efi_runtime", Arch, sub-type 1
//   ACPI tables, ACPI NVS                    -          ".efi_acpi", Arch, sub-type 2
//   MMIO, MMIO port space                    -          ".efi_mmio", Arch, sub-type 3
//   reserved, unusable, PAL code,            -          ".efi_reserved", Arch, sub-type 4
//   persistent, other types
//
// Arch regions reach the kernel as reserved (architecture-specific) memory descriptors, so
// neither the loader nor the kernel takes them for free memory. The loader's own image (loader
// code on every firmware) is left out of ".efi_boot": the startup sequence enters it as
// ".bootstrap" and its modules as ".Module".

#include <stdint.h>

#include "efi.h"
#include "region.h"

class Firmware_memory
{
public:
  // Room for the firmware's memory map (a few hundred descriptors), taken from the firmware's
  // pool for each reading of the map; for a larger map, the bytes the firmware says it needs
  // and Map_slack more (taking them from the pool can add descriptors), in up to Map_tries
  // readings in all.
  enum : unsigned { Map_room = 16384, Map_slack = 1024, Map_tries = 3 };

  // Sub-types of the Arch regions.
  enum : uint8_t { Fw_runtime = 1, Fw_acpi = 2, Fw_mmio = 3, Fw_reserved = 4 };

  // What a board makes of one firmware memory type.
  struct Use
  {
    bool ram;             // in the RAM list
    char const *name;     // region name, or null: no region
    Region::Type type;
    uint8_t sub_type;
  };
  static Use use_of(uint32_t efi_type);

  // Translations of a memory map into the two lists. The map's descriptors may come in any
  // order (they are sorted in the map's buffer); touching ranges of the same use are joined. add_regions leaves out the image range
  // [image_begin, image_end) and enters only what lies inside [window_begin, window_end].
  static unsigned add_ram(Efi_memory_map const &map);
  static void add_regions(Efi_memory_map const &map, uint64_t image_begin, uint64_t image_end,
                          uint64_t window_begin = 0, uint64_t window_end = ~0ULL);

  // A register block of the board: [begin, end], with its region name.
  struct Device
  {
    uint64_t begin, end;
    char const *name;
  };
  // Keeps the board's register blocks that RAM of the RAM list covers (RAM that only "-mem="
  // gives there) out of free memory, so that presetting and placements leave them alone: each
  // enters the region list as an Arch region of sub-type Fw_mmio, with a warning.
  static void reserve_devices(Device const *begin, Device const *end);

  // The firmware's memory map, read by read() into a buffer from the firmware's pool that goes
  // back with the object. status is the firmware's or the pool's: anything but EFI_SUCCESS
  // means no map.
  struct Map_reading
  {
    // Reads the map; returns status.
    EFI_STATUS read();
    // Why there is no map, as one line without its end: "Cannot allocate N bytes for the
    // firmware memory map (status S)", "Firmware memory map too large: N bytes, room for R"
    // (it outgrew every buffer) or "Cannot read the firmware memory map (status S)".
    // With stop, as the stop's message (stop_printf).
    void print_failure(bool stop = false) const;
    // Reads the map; stops the boot (the failure as the panic's message) when there is none.
    Efi_memory_map const &map_or_panic();

    Efi_pool_buffer buffer;
    Efi_memory_map map = {};
    EFI_STATUS status = EFI_NOT_READY;
  };
};
