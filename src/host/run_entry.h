#pragma once
// The host boots' one runner of the loader: what efi_main does once the firmware has loaded the
// image (the board selected and initialised, the module directory, the startup sequence), from
// the loader's state as a fresh load finds it (reset_loader_state) up to the kernel's entry or
// the loader's stop. `zqimage check` (tools/host_boot) and the tests' boot harness run boots
// through it; what the loader built (the region lists, the records for the kernel) is read by
// them behind it.
//
// The loader's state is global: one boot at a time in a process.

#include <cstdint>
#include <functional>
#include <string>

#include "boot_modules/format.h"

class Platform_base;

namespace zq_host {

// Thrown where the loader would enter the kernel (host_kernel_entry during a run, or a host
// board's boot_kernel).
struct Kernel_entered
{
  uint64_t entry;
};

struct Entry_setup
{
  Platform_base *platform = nullptr;   // the board, as select_platform would find it
  Image_info info{};                   // the image's info block, as the firmware loaded it
  uint64_t image_start = 0;            // the image's first byte (a host address)
  uint64_t image_end = 0;              // the end of the loader's own data (_bootstrap_image_end)
  unsigned el = 1;                     // the exception level the loader runs at
  // Called with the loader's command line before startup reads it (may throw to end the run:
  // what it throws leaves the runner, the loader's state cleaned up as after a boot).
  std::function<void(char const *cmdline)> before_startup;
};

struct Entry_run
{
  enum class End { Kernel_entered, Reset, Hung, Returned };
  End end = End::Hung;
  uint64_t kernel_entry = 0;           // with Kernel_entered
  bool prompted = false;               // the stop's key prompt was printed
  int exit_code = -1;                  // the code of the loader's exit, -1 for none
  std::string stop;                    // the stop's message as the fatal path kept it, without
                                       // the line feeds around it ("" for none)
};

// Runs the entry code on setup.platform. Afterwards the console and the platform are none
// again, the exception level and the kernel-entry hook as they were.
Entry_run run_entry(Entry_setup const &setup);

} // namespace zq_host
