#pragma once
// The qemu_virt board: QEMU's "virt" machine under stock UEFI firmware (EDK2, U-Boot), one
// kernel node, RAM from 0x40000000 as the firmware's memory map describes it, the PL011 UART
// at 0x09000000.
//
// The firmware lives in that RAM and stays active until the kernel takes over (boot services
// are not exited), so the board takes RAM from the firmware's memory map and enters every
// range the firmware still uses into the region list:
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
// Before the kernel starts, the memory it receives (its image, the pager's and the root task's,
// the modules, the module information record) is taken from the firmware as loader code: it
// lies in what the firmware counts as free, which EDK2 maps non-executable, and the firmware
// must not hand it out while it still runs (its timer events, its run-time services). The
// firmware's watchdog, which the boot manager armed for five minutes, is stopped then too.
//
// Arch regions reach the kernel as reserved (architecture-specific) memory descriptors and lie
// outside the RAM list, so neither the loader nor the kernel takes them for free memory. The
// loader's own image (loader code on every firmware) is left out of ".efi_boot": the startup
// sequence enters it as ".bootstrap" and its modules as ".Module".

#include "ARCH-arm64/platform.h"
#include "boot_modules.h"
#include "efi.h"
#include "region.h"

class Platform_qemu_virt : public Platform_arm, public Boot_modules_image_mode
{
public:
  enum : uint64_t { Uart_base = 0x09000000 };
  // PL011 reference clock of the virt machine (its "apb-pclk"); interrupt: SPI 1.
  enum : uint32_t { Uart_clock = 24000000, Uart_baud = 115200, Uart_irq = 33 };
  // Room for the firmware's memory map (a few hundred descriptors), taken from the firmware's
  // pool for each reading of the map.
  enum : unsigned { Map_room = 16384 };

  // Sub-types of the Arch regions.
  enum : uint8_t { Fw_runtime = 1, Fw_acpi = 2, Fw_mmio = 3, Fw_reserved = 4 };

  void init() override;
  void setup_memory_map() override;
  void init_regions() override;
  Boot_modules *modules() override { return this; }
  bool probe() override { return true; }
  void reboot() override;
  void boot_kernel(unsigned long entry) override;
  virtual void post_memory_map() {}

  // The parts of init() that touch no hardware.
  static void fill_kernel_uart_config();

  // What the board makes of one firmware memory type.
  struct Use
  {
    bool ram;             // in the RAM list
    char const *name;     // region name, or null: no region
    Region::Type type;
    uint8_t sub_type;
  };
  static Use use_of(uint32_t efi_type);

  // Translations of a memory map into the two lists. The map's descriptors may come in any
  // order; touching ranges of the same use are joined. The image range [image_begin,
  // image_end) is left out of the regions.
  static unsigned add_ram(Efi_memory_map const &map);
  static void add_regions(Efi_memory_map const &map, uint64_t image_begin, uint64_t image_end);

  // Takes what the kernel receives in RAM (the entries of type Kern, Mempgr, Root and Info of
  // the region list, in whole pages) from the firmware as loader code.
  static void claim_handed_over_memory();

  // The loaded image: its first byte and the end of the image including the payload (or of
  // the loader's data, whichever is greater).
  virtual uint64_t loaded_image_begin();
  virtual uint64_t loaded_image_end();

private:
  // Reads the firmware's memory map into buffer (Map_room bytes from the firmware's pool);
  // stops the boot when it cannot.
  static Efi_memory_map read_memory_map(Efi_pool_buffer const &buffer);
};
