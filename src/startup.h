#pragma once
// Boot flow: entry and the startup sequence. The fatal path, the options, the kernel options
// record and presetting have headers of their own (startup_panic.h, startup_options.h,
// startup_kernel_options.h, startup_preset.h).

#include <stdint.h>
#include <stddef.h>

#include "startup_panic.h"

// --- entry ----------------------------------------------------------------------------------

typedef void (*Ctor_function)();
void run_ctor_table(Ctor_function const *begin, Ctor_function const *end);

// The loader's main sequence with its own command line.
void startup(char const *cmdline);

// Lowest address of the module area ("-modaddr").
extern unsigned long mod_addr;
