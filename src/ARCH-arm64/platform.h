#pragma once
// The AArch64 platform layer.

#include "../platform.h"
#include "drivers.h"
#include "phys_mem.h"

// The exception level a kernel is built for.
enum class EL_Support : uint32_t
{
  EL2 = 0,      // hypervisor mode
  EL1 = 1,
  Unknown = 2,
};

class Platform_arm : public Platform_base
{
public:
  // The kernel UART record for a memory-mapped UART with 32-bit register accesses (access
  // type 2), and the loader's kernel option flags that the boards set with it
  // (Kernel_options::Flag_board_uart).
  static void set_kernel_uart_config(uint32_t clock, uint32_t baud, uint16_t irq,
                                     uint64_t base_address);

  // Starts the board's console UART at the base address of the kernel UART record (filled
  // before): a driver of type Uart_driver for the given input clock, reset, set to 8N1 at baud
  // (mode 3) and made the console. Driver and register block are static, one per driver type.
  template <typename Uart_driver> static void start_console_uart(uint32_t clock, uint32_t baud)
  {
    static Mmio_register_block regs(kernel_uart_config.base_address, 0);
    static Uart_driver uart(clock);
    start_console(uart, regs, baud);
  }
  static void start_console(Uart &uart, Mmio_register_block const &regs, uint32_t baud);

  // The loaded image: its first byte and its end, the greater of the end of the loader's data
  // and the image's extent (the PE/COFF SizeOfImage, which covers the payload).
  virtual uint64_t loaded_image_begin();
  virtual uint64_t loaded_image_end();

  void init_regions() override {}
  unsigned num_nodes() const override { return 1; }
  unsigned first_node() const override { return 0; }
  unsigned current_node() const override { return 0; }
  void reboot() override;
  void collect_internal_modules(Internal_module_list &) override {}
  void kip_hook(zq_kernel_info_t *) override {}
  void setup_kernel_config(zq_kernel_info_t *kip) override;
  void setup_kernel_options(Kernel_options *options) override;
  void reserve_cpu_boot() override;
  void boot_kernel(unsigned long entry) override;
  bool query() override { return false; }

  // Sets kernel_type from the KIP's feature strings: EL2 with "arm:hyp", else EL1.
  void detect_kernel_type(zq_kernel_info_t *kip);

  EL_Support kernel_type = EL_Support::Unknown;
};
