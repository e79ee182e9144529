#pragma once
// Boot flow: entry, the startup sequence, command-line options, panic and reboot.

#include <stdint.h>
#include <stddef.h>

// --- fatal path -----------------------------------------------------------------------------

[[noreturn]] void panic(char const *format, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void assert_fail(char const *expression, char const *file, int line,
                              char const *function);
[[noreturn]] void reboot_on_key();

// Consistency check naming the file, the line and the full function signature.
#define zq_assert(expr)                                                                      \
  ((expr) ? static_cast<void>(0) : assert_fail(#expr, __FILE__, __LINE__, __PRETTY_FUNCTION__))

// An endless stop. Host builds let the test harness take over instead of spinning.
#ifdef ZQ_TARGET
#define zq_hang() for (;;) ;
#else
[[noreturn]] void zq_host_hang();
#define zq_hang() zq_host_hang()
#endif

// --- entry ----------------------------------------------------------------------------------

typedef void (*Ctor_function)();
void run_ctor_table(Ctor_function const *begin, Ctor_function const *end);

// End of the loader's own program data (its last byte + 1): the link symbol
// _bootstrap_image_end on the target; in host builds the value of host_image_end.
uint64_t bootstrap_image_end();
#ifndef ZQ_TARGET
extern uint64_t host_image_end;
#endif

// The loader's main sequence with its own command line.
void startup(char const *cmdline);

// The loader's kernel option flags, ORed into every node's kernel options record.
extern uint32_t loader_kernel_option_flags;

// Lowest address of the module area ("-modaddr").
extern unsigned long mod_addr;

// --- command-line options -------------------------------------------------------------------

// The occurrence of name in cmdline that starts a word (at the start of the line or after
// white space), or null.
char const *find_option(char const *cmdline, char const *name);
// A number with base by prefix and an optional suffix k/K, M or G; 1 when the number does
// not fit in 64 bits (value is then all ones), else 0. end is set behind what was read.
int parse_size(char const *text, unsigned long long *value, char const **end);

// Module area address without "-modaddr".
enum : unsigned long { Default_mod_addr = 0x01100000 };

// "-maxmem=": the RAM list's size limit in bytes (MiB given in decimal), all ones without it.
unsigned long long read_maxmem(char const *cmdline);
// "-mem=SIZE@ADDRESS", any number of times: adds each valid one to the RAM list as ".ram";
// true when at least one was valid (even if the list's limit dropped it).
bool add_mem_options(char const *cmdline);
// "-modaddr": the module area address, rounded up to 4096 (Default_mod_addr without it);
// panics on the value all ones.
unsigned long read_modaddr(char const *cmdline);
// "-presetmem=": true when given, with the low 8 bits of its number in value.
bool read_presetmem(char const *cmdline, uint8_t *value);

// --- kernel options -------------------------------------------------------------------------

#include "platform.h"   // Kernel_uart_config

struct Module;
struct zq_kernel_info_t;

// One node's kernel options record inside the kernel image (192 bytes). It need not be
// aligned; the flag word is read and written byte by byte.
struct __attribute__((packed)) Kernel_options
{
  enum : uint32_t { Magic = 0x5a714b43, Version = 4 };

  uint32_t magic;               // 0
  uint32_t version;             // 4
  uint8_t flags[4];             // 8, little-endian
  uint32_t kmemsize;            // 12
  Kernel_uart_config uart;      // 16
  uint8_t platform_word[8];     // 44, written by the platform
  char xdb_cmd[128];            // 52
  uint32_t tbuf_entries;        // 180
  uint32_t out_buf;             // 184
  uint32_t node;                // 188

  uint32_t flag_word() const
  {
    return uint32_t(flags[0]) | uint32_t(flags[1]) << 8 | uint32_t(flags[2]) << 16
           | uint32_t(flags[3]) << 24;
  }
  void add_flags(uint32_t f)
  {
    for (unsigned i = 0; i < 4; ++i)
      flags[i] |= uint8_t(f >> (8 * i));
  }
};
static_assert(sizeof(Kernel_options) == 192);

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
