// The machine memory of host boots (tools/host_boot/machine_memory.h): memory where the machine
// has it, at its physical address through the seam; any access elsewhere ends the guarded run
// with that address instead of reaching host memory.
#include <gtest/gtest.h>

#include <cstring>

#include "fakes.h"
#include "host_boot/host_boot.h"
#include "host_boot/machine_memory.h"
#include "phys_mem.h"

namespace {

using zq_host::Machine_memory;
using zq_host::Phys_limit;
using zq_host::run_guarded;

struct Access
{
  uint64_t addr, size;
  bool write, backward;   // backward: a move that copies from its end
};

void touch(void *arg)
{
  Access const &a = *static_cast<Access *>(arg);
  static unsigned char buf[0x3000];
  auto *p = static_cast<unsigned char *>(phys_ptr(a.addr));
  if (a.backward)
    std::memmove(p + 1, p, a.size - 1);
  else if (a.write)
    std::memset(p, 0x5a, a.size);
  else
    std::memcpy(buf, p, a.size);
}

// RAM [0x10000, 0x20000) and [0x40000, 0x50000) of a machine; accesses, and where they end
// (0: they do not).
TEST(MachineMemory, AccessesWhereTheMachineHasNoMemoryEndTheRun)
{
  Machine_memory m(0x50000);
  m.add(0x10000, 0x20000, 0x10000);
  m.add(0x40000, 0x50000, 0x10000);
  struct Case
  {
    Access a;
    bool ends;
    uint64_t lo, hi;   // where it ends: inside [lo, hi]
  } const cases[] = {
    { { 0x10000, 0x10000, true, false }, false, 0, 0 },                 // all of the first bank
    { { 0x4f000, 0x1000, false, false }, false, 0, 0 },                 // the last page of the second
    { { 0x30000, 8, false, false }, true, 0x30000, 0x30007 },           // between the banks
    { { 0x1fff8, 16, true, false }, true, 0x20000, 0x20007 },           // running off a bank's end
    { { 0x1f000, 0x3000, true, true }, true, 0x20000, 0x21fff },        // a move from its end, off it
    { { 0x0, 8, false, false }, true, 0, 7 },                           // below the first bank
    { { Phys_limit + 0x1000, 8, true, false }, true, Phys_limit + 0x1000, Phys_limit + 0x1000 },
  };
  for (Case const &c : cases)
    {
      Access a = c.a;
      uint64_t at = ~0ull;
      bool const ended = run_guarded(m, touch, &a, &at);
      EXPECT_EQ(ended, c.ends) << std::hex << c.a.addr;
      if (ended)
        {
          EXPECT_TRUE(at >= c.lo && at <= c.hi) << std::hex << c.a.addr << ": ends at " << at;
        }
    }
  // the memory is the machine's, at its address
  *phys_ptr<uint32_t>(0x40000) = 0x12345678;
  EXPECT_EQ(phys_addr(phys_ptr(0x40000)), 0x40000u);
  uint32_t v;
  std::memcpy(&v, phys_ptr(0x40000), 4);
  EXPECT_EQ(v, 0x12345678u);
}

// A smaller memory shows again behind itself; a range added over memory keeps what is there.
TEST(MachineMemory, RepeatsAndAddsAroundWhatIsThere)
{
  Machine_memory m(0x100000);
  m.add(0, 0x40000, 0x10000);
  *phys_ptr<uint8_t>(0x100) = 0xa5;
  EXPECT_EQ(*phys_ptr<uint8_t>(0x30100), 0xa5);
  m.add(0x20000, 0x80000, 0x60000);
  EXPECT_EQ(*phys_ptr<uint8_t>(0x30100), 0xa5);
  *phys_ptr<uint8_t>(0x7ffff) = 1;
  uint64_t at = 0;
  Access a{ 0x7fff0, 0x20, true, false };
  EXPECT_TRUE(run_guarded(m, touch, &a, &at));
  EXPECT_EQ(at, 0x80000u);
}

} // namespace
