#pragma once
// Shared pieces of the fuzz targets: memory at fixed addresses whose bytes outside the part a
// case may touch are poisoned for AddressSanitizer (the harness's Mapped_memory), the clean end
// of a case on the loader's fatal path, and invariant checks that report a finding.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "harness.h"

namespace zq_fuzz {

// Memory standing for physical memory at addr (a multiple of 4096) of which only
// [addr, addr + size) may be touched: the test harness's memory, guarded.
struct Guarded_memory : zq_test::Mapped_memory
{
  Guarded_memory(uint64_t addr, uint64_t size)
  : Mapped_memory(addr, size, Mapped_memory::At_address, Mapped_memory::Guarded) {}
};

// Runs f. A panic or an assertion of the loader (the harness's platform throws on reboot) or
// its endless stop ends the case cleanly: false then, true when f returned.
template <class F>
bool survives(F &&f)
{
  try
    {
      f();
      return true;
    }
  catch (zq_test::Rebooted const &)
    {
    }
  catch (zq_test::Hung const &)
    {
    }
  return false;
}

// The recording console and test platform of one case; with ZQ_FUZZ_VERBOSE set in the
// environment the case's console text goes to standard error at its end. A case that the
// loader stopped on a failed assertion, rather than on a message of its own, is a finding
// unless the assertion's text contains one of `expected` (checks the loader is meant to make
// that way).
struct Case_console : zq_test::Console_capture
{
  std::vector<char const *> expected;
  Case_console();
  ~Case_console();
};

// Reports a finding (with the console text of the case so far) and aborts.
[[noreturn]] void finding(char const *expr, char const *file, int line, char const *why);

// An invariant that must hold after an operation the loader went on from: a finding if not.
#define fuzz_check(expr) ((expr) ? static_cast<void>(0) : zq_fuzz::finding(#expr, __FILE__, __LINE__, nullptr))
#define fuzz_check_msg(expr, why) \
  ((expr) ? static_cast<void>(0) : zq_fuzz::finding(#expr, __FILE__, __LINE__, why))

// Reads the fuzz input piece by piece; past its end every read gives 0.
class Input
{
public:
  Input(uint8_t const *data, size_t size) : _p(data), _end(data + size) {}
  uint64_t take(unsigned bytes);
  uint8_t byte() { return static_cast<uint8_t>(take(1)); }
  bool empty() const { return _p >= _end; }
  size_t left() const { return static_cast<size_t>(_end - _p); }
  uint8_t const *rest() const { return _p; }

private:
  uint8_t const *_p, *_end;
};

}
