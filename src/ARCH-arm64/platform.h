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
  explicit constexpr Platform_arm(Board_description const &board) : Platform_base(board) {}

  // The kernel UART record for the board's memory-mapped UART (32-bit register accesses), and
  // the loader's kernel option flags that go with it (Kernel_options::Flag_board_uart).
  static void set_kernel_uart_config(Board_description const &board);

  // Starts the board's console UART (its driver for its input clock) at the base address of
  // the kernel UART record (filled before): reset, set to 8N1 at the board's baud rate and
  // made the console. The register block is static, the driver its kind's static instance.
  static void start_console_uart(Board_description const &board);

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

  // Sets kernel_type from the KIP's feature strings: EL2 with "arm:hyp", else EL1.
  void detect_kernel_type(zq_kernel_info_t *kip);

  EL_Support kernel_type = EL_Support::Unknown;
};
