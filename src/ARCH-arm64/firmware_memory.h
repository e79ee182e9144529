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
  // pool for each reading of the map.
  enum : unsigned { Map_room = 16384 };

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

  // Reads the firmware's memory map into buffer (Map_room bytes from the firmware's pool);
  // stops the boot when it cannot.
  static Efi_memory_map read_memory_map(Efi_pool_buffer const &buffer);
};
