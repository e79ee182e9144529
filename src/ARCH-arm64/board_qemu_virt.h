#pragma once
// The qemu_virt board: QEMU's "virt" machine under stock UEFI firmware (EDK2, U-Boot), one
// kernel node, RAM from 0x40000000 as the firmware's memory map describes it, the PL011 UART
// at 0x09000000.
//
// The firmware lives in that RAM and stays active until the kernel takes over: the board takes
// RAM from the firmware's memory map and enters every range the firmware still uses into the
// region list (ARCH-arm64/firmware_memory.h has the table). RAM that "-mem=" ranges give over
// the console UART does not take its registers: they enter the region list as reserved memory.
//
// Before the kernel starts, the memory it receives (its image, the pager's and the root task's,
// the modules, the module information record) is taken from the firmware as loader code: it
// lies in what the firmware counts as free, which EDK2 maps non-executable, and the firmware
// must not hand it out while it still runs (its timer events, its run-time services). The
// firmware's watchdog, which the boot manager armed for five minutes, is stopped then too.

#include "ARCH-arm64/firmware_memory.h"
#include "ARCH-arm64/platform.h"
#include "boot_modules.h"
#include "efi.h"
#include "region.h"

class Platform_qemu_virt : public Platform_arm, public Boot_modules_image_mode,
                           public Firmware_memory
{
public:
  enum : uint64_t { Uart_base = 0x09000000 };
  // PL011 reference clock of the virt machine (its "apb-pclk"); interrupt: SPI 1.
  enum : uint32_t { Uart_clock = 24000000, Uart_baud = 115200, Uart_irq = 33 };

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

  // Takes what the kernel receives in RAM (the entries of type Kern, Mempgr, Root and Info of
  // the region list, in whole pages) from the firmware as loader code.
  static void claim_handed_over_memory();
};
