#pragma once
// The platform interface, the platform registry and its selection.

#include <stdint.h>

#include "zq/boot.h"   // zq_uart_config

struct zq_kernel_info_t;
struct Kernel_options;
struct Board_description;
class Boot_modules;
class Internal_module_list;

// UART parameters for the kernel, filled by the board and copied into every node's kernel
// options record so that the kernel keeps using the console UART as it is set up.
using Kernel_uart_config = zq_uart_config;

extern Kernel_uart_config kernel_uart_config;

class Platform_base
{
public:
  explicit constexpr Platform_base(Board_description const &board) : board(board) {}
  virtual ~Platform_base() {}
  virtual void init() = 0;
  virtual void setup_memory_map() = 0;
  virtual void init_regions() = 0;
  virtual Boot_modules *modules() = 0;
  virtual bool probe() = 0;
  virtual unsigned num_nodes() const = 0;
  virtual unsigned first_node() const = 0;
  virtual unsigned current_node() const = 0;
  virtual void reboot() = 0;
  virtual void collect_internal_modules(Internal_module_list &list) = 0;
  virtual void kip_hook(zq_kernel_info_t *kip) = 0;
  virtual void setup_kernel_config(zq_kernel_info_t *kip) = 0;
  virtual void setup_kernel_options(Kernel_options *options) = 0;
  virtual void reserve_cpu_boot() = 0;
  virtual void boot_kernel(unsigned long entry) = 0;

  // What the platform was made from: the board's name (the KIP platform name), its UART.
  Board_description const &board;

  // The selected platform; null until select_platform() found one.
  static Platform_base *platform;
};

// Makes p the selected platform (null: none) and installs the fatal path's hooks: the key wait
// on the console and the selected platform's reboot.
void install_platform(Platform_base *p);

// Probe the linked registry, select and initialise the first platform that fits.
// Without one, prints "No platform found, hangup." and stops here.
void select_platform();

// The selection rule over an explicit registry; returns the selected platform or null.
Platform_base *select_platform(Platform_base *const *begin, Platform_base *const *end);

[[noreturn]] void hang_no_platform();

#define ZQ_REGISTER_PLATFORM(object)                                                     \
  __attribute__((used, section("zq_platform_registry")))                                 \
  static Platform_base *const zq_registry_entry_##object = &object
