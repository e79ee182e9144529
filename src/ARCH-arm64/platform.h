#pragma once
// The AArch64 platform layer.

#include "../platform.h"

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

  void init_regions() override {}
  uint64_t to_phys(void const *addr) override { return reinterpret_cast<uint64_t>(addr); }
  void *to_virt(uint64_t phys) override { return reinterpret_cast<void *>(phys); }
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
