#pragma once
// The host platform: the loader's target-only code (src/*_target.cc) as the host build has it
// (src/host/*_host.cc, compiled into the host loader library in its place), for the host boots
// of `zqimage check` and the tests, and what a host boot sets or reads in it.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "ARCH-arm64/cpu.h"

namespace zq_host {

// How a host boot ends where the machine would go on without the loader: thrown by a host
// board's reset and by the endless stop (zq_hang), caught by the runner (run_entry.h).
struct Machine_reset {};
struct Machine_hung {};

} // namespace zq_host

// --- console_host.cc: the loader's standard output -------------------------------------------
// The stream that the loader's standard output names in host builds (loader_stdio.h):
// line-buffered (256 bytes) as on the target, written to console_write.
extern "C" {
extern FILE *zq_host_stdout;
}

// --- efi_host.cc: the UEFI support library's calls -------------------------------------------
// InitializeLib counts its calls, Print keeps its texts (narrowed to bytes);
// LibGetSystemConfigurationTable looks in efi_info's system table.
namespace zq_host {
extern std::vector<std::string> firmware_prints;
extern int initialize_lib_calls;
}

// --- link_layout_host.cc ---------------------------------------------------------------------
// The image's first byte (bootstrap_image_start) and the end of the loader's own data
// (bootstrap_image_end). The platform registry is empty: a host boot names its board.
extern uint64_t host_image_start, host_image_end;

// --- cpu_host.cc -----------------------------------------------------------------------------
// The system registers' values, indexed by Sysreg (initially those of a Cortex-A53 at EL1).
extern uint64_t host_sysreg_values[static_cast<unsigned>(Sysreg::Count)];
// When set, enter_kernel calls it with the entry instead of calling the entry (a host boot that
// ends where the kernel would start).
extern void (*host_kernel_entry)(uint64_t entry);
// DAIF as mask_interrupts and restore_interrupts leave it (0: nothing masked).
extern uint64_t host_daif;

// --- phys_mem_host.cc ------------------------------------------------------------------------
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
