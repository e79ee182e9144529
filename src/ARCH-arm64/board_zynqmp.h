#pragma once
// The zynqmp board: Zynq UltraScale+ MPSoC, one kernel node, RAM from address 0, the Cadence
// UART at 0xFF000000.

#include "ARCH-arm64/platform.h"
#include "boot_modules.h"

class Platform_zynqmp : public Platform_arm, public Boot_modules_image_mode
{
public:
  enum : uint64_t { Uart_base = 0xff000000, Ram_scan_limit = 0x80000000 };
  enum : uint32_t { Uart_clock = 99648000, Uart_baud = 115200, Uart_irq = 53 };

  void init() override;
  void setup_memory_map() override;
  Boot_modules *modules() override { return this; }
  bool probe() override { return true; }
  void reboot() override;
  virtual void post_memory_map() {}

  // The parts of init() that touch no hardware.
  static void fill_kernel_uart_config();
  // Size of RAM found by the scan over memory reached through to_virt(); image_end is the end
  // of the loaded image (loader and payload).
  uint64_t scan_ram_size(uint64_t image_end, bool *limited);
  // End of the loaded image: the greater of the loader's data end and the image's extent.
  virtual uint64_t loaded_image_end();
};
