#pragma once
// The host stand-ins for the loader's target-only code (tests/fakes/*_fake.cc, compiled into
// the host loader library in place of src/*_target.cc) and what tests set or read in them.

#include <cstdint>
#include <cstdio>

#include "ARCH-arm64/cpu.h"

namespace zq_test {

// Thrown where the loader would reset the machine (by the tests' platforms) or hang (by
// zq_hang, console_fake.cc).
struct Rebooted {};
struct Hung {};

// The exit status passed to the loader's exit(), or -1 when none was.
extern int last_exit_code;

} // namespace zq_test

// --- console_fake.cc: the loader's standard output and exit ----------------------------------
// The host build renames the loader's references to printf, vprintf, puts, putchar, stdout and
// exit to these (host_stdio.syms), so that its messages reach its console (console_write) as
// on the target and exit takes its own path (last_exit_code set, then reboot_on_key).
extern "C" {
extern FILE *zq_host_stdout;   // line-buffered (256 bytes), writes to console_write
[[noreturn]] void zq_host_exit(int code);
}

// --- link_layout_fake.cc ---------------------------------------------------------------------
// The image's first byte (bootstrap_image_start) and the end of the loader's own data
// (bootstrap_image_end). The platform registry is empty.
extern uint64_t host_image_start, host_image_end;

// --- cpu_fake.cc -----------------------------------------------------------------------------
// The system registers' values, indexed by Sysreg (initially those of a Cortex-A53 at EL1).
extern uint64_t host_sysreg_values[static_cast<unsigned>(Sysreg::Count)];
// When set, enter_kernel calls it with the entry instead of calling the entry (a host boot that
// ends where the kernel would start).
extern void (*host_kernel_entry)(uint64_t entry);
// DAIF as mask_interrupts and restore_interrupts leave it (0: nothing masked).
extern uint64_t host_daif;

// --- phys_mem_fake.cc ------------------------------------------------------------------------
// Host memory [host, host + size) stands for physical [phys, phys + size) until phys_unmap(host)
// (phys_window_slots windows at most; false when all are taken). Addresses outside every window
// are their own pointers. A machine of zqimage check takes one window for all its physical
// addresses.
inline constexpr unsigned phys_window_slots = 64;
bool phys_map(uint64_t phys, void *host, uint64_t size);
void phys_unmap(void *host);
// When set, called with an address outside every window, in place of taking that address as
// its own pointer: it returns the host memory that stands for the address (a test's model of
// a memory that repeats or of device registers), or does not return (a machine that has
// nothing there ends its boot).
extern void *(*phys_unmapped_hook)(uint64_t addr);
