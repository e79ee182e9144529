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

// The loader's main sequence with its own command line.
void startup(char const *cmdline);

// The loader's kernel option flags, ORed into every node's kernel options record.
extern uint32_t loader_kernel_option_flags;

// Lowest address of the module area ("-modaddr").
extern unsigned long mod_addr;

// --- command-line options -------------------------------------------------------------------

char const *find_option(char const *cmdline, char const *name);
int parse_size(char const *text, unsigned long long *value, char const **end);

// --- kernel options -------------------------------------------------------------------------
