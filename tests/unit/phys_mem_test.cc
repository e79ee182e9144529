// The host's physical-memory seam (src/host/phys_mem_host.cc): windows of host memory for
// physical ranges, their ends, and addresses outside every window.
#include <gtest/gtest.h>

#include <cstdint>

#include "fakes.h"
#include "phys_mem.h"

namespace {

TEST(PhysMemFake, WindowsTranslateBothWaysWithTheirEnds)
{
  alignas(16) static uint8_t mem[160];
  uint8_t *const a = mem, *const b = mem + 96;   // apart in the host, touching in physical memory
  ASSERT_TRUE(phys_map(0x1000, a, 64));
  ASSERT_TRUE(phys_map(0x1040, b, 32));   // begins where the first one ends
  struct Case { uint64_t phys; void *host; } const cases[] = {
    { 0x1000, a },
    { 0x103f, a + 63 },
    { 0x1040, b },            // another window's first byte wins over the first one's end
    { 0x105f, b + 31 },
    { 0x1060, b + 32 },       // one past the second window's last byte
  };
  for (Case const &c : cases)
    {
      EXPECT_EQ(phys_ptr(c.phys), c.host) << std::hex << c.phys;
      EXPECT_EQ(phys_addr(c.host), c.phys) << std::hex << c.phys;
    }
  EXPECT_EQ(phys_addr(a + 64), 0x1040u);   // the first window's end
  // outside every window an address is its own pointer
  EXPECT_EQ(phys_ptr(0x2000), reinterpret_cast<void *>(0x2000));
  EXPECT_EQ(phys_addr(reinterpret_cast<void *>(0x2000)), 0x2000u);
  phys_unmap(a);
  phys_unmap(b);
  EXPECT_EQ(phys_ptr(0x1000), reinterpret_cast<void *>(0x1000));
}

TEST(PhysMemFake, AsManyWindowsAsSlots)
{
  constexpr unsigned n = phys_window_slots;
  static uint8_t pages[n + 1][16];
  unsigned mapped = 0;
  while (mapped < n + 1 && phys_map(0x100000 + 0x1000 * mapped, pages[mapped], 16))
    ++mapped;
  EXPECT_LE(mapped, n);
  EXPECT_FALSE(phys_map(0x200000 + 0x1000 * n, pages[n], 16));
  for (unsigned i = 0; i < mapped; ++i)
    phys_unmap(pages[i]);
  EXPECT_TRUE(phys_map(0x200000 + 0x1000 * n, pages[n], 16));
  phys_unmap(pages[n]);
}

} // namespace
