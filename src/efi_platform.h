#pragma once
// The platform of a board under UEFI firmware that stays active while the loader runs (boot
// services are never exited): what the firmware's services give every such board, made from
// the board's description (board.h).
//
// - init(): the kernel UART record from the description, the console UART started and made
//   the console;
// - setup_memory_map(): RAM from the firmware's memory map; init_regions(): every range the
//   firmware still uses enters the region list (firmware_memory.h has the table), and the
//   UART's registers, when "-mem=" RAM covers them, as reserved memory;
// - boot_kernel(): what the kernel receives taken from the firmware (where the board says so),
//   the firmware's network cards stopped (they would go on writing into the kernel's memory by
//   DMA) and its watchdog (which the boot manager armed for five minutes) stopped, then the
//   AArch64 entry;
// - reboot(): the firmware's cold reset.
// The AArch64 layer (ARCH-arm64/platform.h) below it is the loader's one architecture.

#include "ARCH-arm64/platform.h"
#include "board.h"
#include "boot_modules.h"
#include "firmware_memory.h"

class Platform_efi : public Platform_arm
{
public:
  explicit Platform_efi(Board_description const &board) : Platform_arm(board) {}

  void init() override;
  void setup_memory_map() override;
  void init_regions() override;
  Boot_modules *modules() override { return &_modules; }
  bool probe() override { return true; }
  void reboot() override;
  void boot_kernel(unsigned long entry) override;
  virtual void post_memory_map() {}

  // The parts of init() that touch no hardware: the kernel UART record and the loader's flag.
  void fill_kernel_uart_config();

  // Takes what the kernel receives in RAM (the entries of type Kern, Mempgr, Root and Info of
  // the region list, in whole pages) from the firmware as loader code.
  static void claim_handed_over_memory();

  // The UART's register page, for Firmware_memory::reserve_devices.
  Firmware_memory::Device uart_registers() const;

private:
  Boot_modules_image_mode _modules;
};
