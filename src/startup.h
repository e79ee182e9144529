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

// The loader's globals as a fresh load of its image has them (what its data section holds as
// linked, zero behind it): no platform, no console, no stop, the module area's default, no
// module directory, no flags or UART record for the kernel. For host boots, which run the
// loader more than once in a process. The image info block is the image's own data: a host
// boot copies it from the image it loads. The region lists are set up by startup itself.
void reset_loader_state();
