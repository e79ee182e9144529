#pragma once
// The kernel options record of every node: found in the kernel image, filled from the
// kernel's command line, the platform's UART parameters and the loader's own flags.

#include <stdint.h>

#include "platform.h"   // Kernel_uart_config

struct Module;
struct zq_kernel_info_t;

// One node's kernel options record inside the kernel image (192 bytes, struct
// zq_kernel_options). It need not be aligned; the flag word is read and written byte by byte.
struct __attribute__((packed)) Kernel_options : zq_kernel_options
{
  enum : uint32_t { Magic = ZQ_KOPT_MAGIC, Version = ZQ_KOPT_VERSION };

  // The flag bits the loader sets on its own (the kernel's command line sets the others,
  // kernel_option_table).
  enum : uint32_t
  {
    Flag_noserial = ZQ_KOPT_NOSERIAL,       // " -noserial": the loader itself got "-noserial"
    Flag_board_uart = ZQ_KOPT_BOARD_UART,   // bits 20-22: set by the board with the UART record
    Flag_xdb_cmd = ZQ_KOPT_XDB_CMD,         // " -xdb_cmd" given: xdb_cmd holds its value
  };

  uint8_t *flag_bytes() { return reinterpret_cast<uint8_t *>(this) + offsetof(zq_kernel_options, flags); }
  uint8_t const *flag_bytes() const
  { return reinterpret_cast<uint8_t const *>(this) + offsetof(zq_kernel_options, flags); }
  uint32_t flag_word() const
  {
    uint8_t const *b = flag_bytes();
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
  }
  void add_flags(uint32_t f)
  {
    uint8_t *b = flag_bytes();
    for (unsigned i = 0; i < 4; ++i)
      b[i] |= uint8_t(f >> (8 * i));
  }
};
static_assert(sizeof(Kernel_options) == ZQ_KOPT_SIZE);

// The loader's kernel option flags, ORed into every node's kernel options record.
extern uint32_t loader_kernel_option_flags;

// Translation of kernel command-line options: name (with its leading space), flag value,
// field offset. The first Kernel_option_numbers rows carry a number stored at the offset.
struct Kernel_option
{
  char const *name;
  uint32_t flag;
  uint32_t offset;
};
enum : unsigned { Kernel_option_rows = 16, Kernel_option_numbers = 3 };
extern Kernel_option const kernel_option_table[Kernel_option_rows];

// The node's kernel options record: from the kernel's options segment or directly behind
// the KIP; its magic and version checked. Stops the boot when there is none.
Kernel_options *find_kernel_options(Module const &kernel, long offset, zq_kernel_info_t *kip,
                                    unsigned node);

// Translates the kernel's command line into the record's flags and fields.
void apply_kernel_cmdline(char const *cmdline, Kernel_options *options);

// Writes the value of "-utest_opts=" into the KIP's "utest_opts=" feature placeholders.
void fill_utest_opts(zq_kernel_info_t *kip, char const *cmdline);

// One node's record, completely: found, the kernel command line applied, the UART
// parameters and the loader's flags added, the KIP's "utest_opts=" placeholders filled.
Kernel_options *fill_kernel_options(Module const &kernel, long offset, zq_kernel_info_t *kip,
                                    unsigned node, char const *kernel_cmdline);
