#pragma once
// Test harness for the loader's host build: a recording console, a test platform whose reboot
// ends the test case, mapped "physical" memory; the fatal-path exceptions come from fakes.h.

#include <cstdint>
#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "ARCH-arm64/platform.h"
#include "board.h"
#include "drivers.h"
#include "fakes.h"
#include "recording_uart.h"
#include "startup_panic.h"

namespace zq_test {

// A UART that records every write call and serves queued input (the host boots' console).
using zq_host::Recording_uart;

// The board of the test platform: its name for the kernel info page; no UART of its own.
inline Board_description const test_board = { .name = "test_board", .uart = nullptr };

// A platform for tests: reboot() throws Rebooted; the rest answers like a board with no work.
struct Test_platform : Platform_arm
{
  Test_platform() : Platform_arm(test_board) {}
  int reboots = 0;
  bool probe_result = true;
  int init_calls = 0;
  void init() override { ++init_calls; }
  void setup_memory_map() override {}
  Boot_modules *modules() override { return modules_ptr; }
  bool probe() override { return probe_result; }
  void reboot() override { ++reboots; throw Rebooted{}; }
  Boot_modules *modules_ptr = nullptr;
};

// Installs a recording console and a test platform for the lifetime of the object.
struct Console_capture
{
  Recording_uart uart;
  Test_platform platform;
  Console_capture();
  ~Console_capture();
  // Everything printed so far, with the console's CR before each LF removed.
  std::string text();
  // The raw bytes the UART received.
  std::string raw();
  void clear();
};

// Anonymous memory (MAP_NORESERVE: untouched pages cost nothing) standing for physical memory
// [addr, addr + size), for tests, fuzzers and benchmarks alike. At_address maps it at addr
// itself; Anywhere lets the host choose and enters it into the physical-memory seam
// (phys_map), so the loader reaches it by its physical addresses while the test reaches it
// through ptr(). Guarded (for AddressSanitizer): one page in front and the rest of the last
// page are poisoned, so a read one byte past either end is reported. Throws
// std::runtime_error when the memory cannot be had.
struct Mapped_memory
{
  enum Place { At_address, Anywhere };
  enum Guard { Unguarded, Guarded };
  Mapped_memory(uint64_t addr, uint64_t size, Place place = At_address, Guard guard = Unguarded);
  ~Mapped_memory();
  Mapped_memory(Mapped_memory const &) = delete;
  Mapped_memory &operator=(Mapped_memory const &) = delete;
  uint8_t *ptr() const { return host; }
  // Guarded: the rest of the last page becomes ordinary memory (say, RAM behind an image).
  void open_tail();
  uint64_t addr, size;
  uint8_t *host;      // where addr is in the host

private:
  uint8_t *_map;
  uint64_t _map_size;
  Place _place;
};

// Line number (1-based) of the first line of a source file (path relative to the project)
// that contains text, with after: the first such line at or behind the first line that contains
// after; 0 when there is none. For checking assertion messages.
int source_line(char const *path, char const *text, char const *after = nullptr);

} // namespace zq_test
