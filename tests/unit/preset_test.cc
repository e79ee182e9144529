// Presetting of free RAM: verbose_memset and preset_free_ram over memory the test maps.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "harness.h"
#include "region.h"
#include "startup_preset.h"
#include "test_text.h"

using zq_test::Console_capture;
using zq_test::Mapped_memory;
using zq_test::Rebooted;

namespace {

// Checks which bytes a memory preset writes and which lines it prints. The fixture maps two RAM
// banks, empties the global region lists around a test and captures the console. A test fills both
// banks with a known byte, calls the code with physical addresses, then compares the console text
// and scans both banks. The free-RAM cases list RAM, occupied entries and expected gaps, and the
// same gap list yields both the expected lines and the expected bytes. The fill has to come before
// the call, and its byte has to differ from the preset value, or a missed write would go
// unnoticed.
std::string const prompt = "\n\x1b[1mKey press reboots...\x1b[m\nRebooting.\n\n";

// Two 64 KiB RAM banks with 64 KiB of unmapped space around each, wherever the host has room
// (the loader reaches them through the physical-memory seam).
constexpr uint64_t Bank0 = 0x20020000, Bank1 = 0x20100000, Bank_size = 0x10000;

// Both bounds are inclusive, so begin == end describes one byte.
struct Span
{
  uint64_t begin, end;
};

std::string preset_line(Span g, unsigned value)
{
  // The longest line has 70 characters (two 16-digit addresses, an 8-digit value and 36 fixed
  // characters), so 96 bytes hold it with its terminator.
  char buf[96];
  snprintf(buf, sizeof(buf), "Presetting memory %16lx - %16lx to '0x%x'\n",
           static_cast<unsigned long>(g.begin), static_cast<unsigned long>(g.end), value);
  return buf;
}

struct Preset : ::testing::Test
{
  Console_capture c;
  Mapped_memory bank0{ Bank0, Bank_size, Mapped_memory::Anywhere },
    bank1{ Bank1, Bank_size, Mapped_memory::Anywhere };
  // The lists are global and outlive a test. Clearing them on both sides keeps entries of one test
  // out of the next; ~0ULL sets no size limit for RAM.
  void SetUp() override { init_region_lists(~0ULL); }
  void TearDown() override { init_region_lists(~0ULL); }

  void fill(uint8_t v)
  {
    memset(bank0.ptr(), v, Bank_size);
    memset(bank1.ptr(), v, Bank_size);
  }

  // Every mapped byte: value inside one of the gaps, old elsewhere.
  void expect_bytes(std::vector<Span> const &gaps, uint8_t value, uint8_t old)
  {
    // Both banks are scanned completely, so a write outside the requested range is found as well
    // as a missing one. Addresses are physical; subtracting m->addr gives the offset into the host
    // mapping.
    for (Mapped_memory const *m : { &bank0, &bank1 })
      for (uint64_t a = m->addr; a < m->addr + m->size; ++a)
        {
          bool in_gap = false;
          for (Span const &g : gaps)
            in_gap |= a >= g.begin && a <= g.end;
          uint8_t want = in_gap ? value : old;
          // The scan ends at the first wrong byte. Without the return, a preset that did nothing
          // could report up to 131072 failures.
          if (m->ptr()[a - m->addr] != want)
            {
              ADD_FAILURE() << std::hex << "byte at 0x" << a << " is 0x"
                            << unsigned(m->ptr()[a - m->addr]) << ", expected 0x"
                            << unsigned(want);
              return;
            }
        }
  }
};

} // namespace

TEST_F(Preset, VerboseMemset)
{
  struct Case
  {
    Span range;
    uint8_t value;
  };
  std::vector<Case> const cases = {
    { { Bank0, Bank0 + Bank_size - 1 }, 0xaa },
    { { Bank0 + 0x10, Bank0 + 0x10 }, 0x00 },     // one byte; the value printed as 0x0
    { { Bank1 + 0x123, Bank1 + 0x4567 }, 0x5c },
  };
  for (auto const &k : cases)
    {
      // The old byte 0x11 differs from all three preset values, among them 0x00, so a byte left
      // alone can be told from one that was written.
      fill(0x11);
      c.clear();
      verbose_memset(k.range.begin, k.range.end, k.value);
      EXPECT_EQ(c.text(), preset_line(k.range, k.value));
      expect_bytes({ k.range }, k.value, 0x11);
    }
  c.clear();
  // The expected text is spelled out here instead of built by preset_line, so a formatting mistake
  // shared by helper and code would show. Eight hex digits are padded to a width of 16.
  verbose_memset(Bank0, Bank0 + 0xfff, 0x0);
  EXPECT_EQ(c.text(), "Presetting memory         20020000 -         20020fff to '0x0'\n");
}

TEST_F(Preset, VerboseMemsetWithEndBelowBegin)
{
  fill(0x11);
  // A failed assertion ends in the reboot path, which the test sees as a Rebooted exception. The
  // range is one byte the wrong way round, the smallest violation of begin <= end.
  EXPECT_THROW(verbose_memset(Bank0 + 1, Bank0, 0xaa), Rebooted);
  // The line number is looked up in the source, so edits that move the assertion don't break the
  // test.
  int const line = zq_test::source_line("src/startup_preset.cc", "zq_assert(begin <= end)");
  EXPECT_EQ(zq_test::assertion_names(c.text()), "src/startup_preset.cc:" + std::to_string(line)
                                                   + ": verbose_memset: Assertion `begin <= end' failed.\nAssertion\n"
                                                   + prompt);
  // With no gaps the 0xaa is irrelevant: both banks must still hold 0x11, which shows that the
  // assertion fires before the first write.
  expect_bytes({}, 0xaa, 0x11);
}

TEST_F(Preset, FreeRamGaps)
{
  uint64_t const b0 = Bank0, b1 = Bank1;
  struct Case
  {
    char const *what;
    std::vector<Span> ram, occupied; // occupied: added in this order, overlap allowed
    std::vector<Span> gaps;
  };
  // A gap runs from one past an occupied end to one before the next occupied begin. In the first
  // case 0x1fff + 1 = 0x2000 and 0x8000 - 1 = 0x7fff give the second gap, and the entry up to
  // 0xffff leaves nothing behind it.
  std::vector<Case> const cases = {
    { "the second 4 KiB and the upper 32 KiB occupied", { { b0, b0 + 0xffff } },
      { { b0 + 0x1000, b0 + 0x1fff }, { b0 + 0x8000, b0 + 0xffff } },
      { { b0, b0 + 0xfff }, { b0 + 0x2000, b0 + 0x7fff } } },
    { "nothing occupied", { { b0, b0 + 0xffff } }, {}, { { b0, b0 + 0xffff } } },
    { "entries reaching over both ends of the RAM region", { { b0, b0 + 0xffff } },
      { { b0 - 0x1000, b0 + 0xfff }, { b0 + 0xf000, b0 + 0x10fff } },
      { { b0 + 0x1000, b0 + 0xefff } } },
    { "entries outside RAM are not looked at", { { b0, b0 + 0xffff } },
      { { 0x1000, 0x1fff }, { b0 - 0x10000, b0 - 1 }, { b0 + 0x10000, b0 + 0x1ffff },
        { 0x30000000, 0x3fffffff } },
      { { b0, b0 + 0xffff } } },
    { "fully occupied", { { b0, b0 + 0xffff } }, { { b0, b0 + 0xffff } }, {} },
    { "adjacent entries leave no gap between them", { { b0, b0 + 0xffff } },
      { { b0 + 0x1000, b0 + 0x1fff }, { b0 + 0x2000, b0 + 0x2fff } },
      { { b0, b0 + 0xfff }, { b0 + 0x3000, b0 + 0xffff } } },
    // an entry that reaches just the byte where the walk stands: that byte stays
    { "an entry ending on the RAM region's first byte", { { b0, b0 + 0xffff } },
      { { b0 - 0x1000, b0 } }, { { b0 + 1, b0 + 0xffff } } },
    { "an entry ending one byte behind the previous one", { { b0, b0 + 0xffff } },
      { { b0 + 0x1000, b0 + 0x1fff }, { b0 + 0x1800, b0 + 0x2000 } },
      { { b0, b0 + 0xfff }, { b0 + 0x2001, b0 + 0xffff } } },
    { "byte-sized gaps", { { b0, b0 + 0xffff } },
      { { b0 + 1, b0 + 0xfffd } }, { { b0, b0 }, { b0 + 0xfffe, b0 + 0xffff } } },
    { "two RAM regions", { { b0, b0 + 0xffff }, { b1, b1 + 0xffff } },
      { { b0 + 0x4000, b0 + 0x4fff }, { b0 + 0x20000, b0 + 0x2ffff }, { b1, b1 + 0x7ff },
        { b1 + 0x8000, b1 + 0x8fff } },
      { { b0, b0 + 0x3fff }, { b0 + 0x5000, b0 + 0xffff }, { b1 + 0x800, b1 + 0x7fff },
        { b1 + 0x9000, b1 + 0xffff } } },
    // An entry inserted with overlap allowed stands in front of one that begins below it;
    // neither of them is overwritten.
    { "entries out of address order", { { b0, b0 + 0xffff } },
      { { b0 + 0x1000, b0 + 0x1fff }, { b0 + 0x1800, b0 + 0x5000 } },
      { { b0, b0 + 0xfff }, { b0 + 0x5001, b0 + 0xffff } } },
    { "an entry inside another one", { { b0, b0 + 0xffff } },
      { { b0 + 0x1000, b0 + 0x8fff }, { b0 + 0x2000, b0 + 0x2fff } },
      { { b0, b0 + 0xfff }, { b0 + 0x9000, b0 + 0xffff } } },
  };
  for (auto const &k : cases)
    {
      SCOPED_TRACE(k.what);
      init_region_lists(~0ULL);
      for (Span const &s : k.ram)
        ram.add(Region(s.begin, s.end, ".ram", Region::Ram));
      // The flag true permits overlap; without it the overlapping cases would end in a reboot
      // instead of reaching the preset.
      for (Span const &s : k.occupied)
        regions.add(Region(s.begin, s.end, "x", Region::Boot), true);
      fill(0x11);
      c.clear();
      preset_free_ram(0xaa);
      // Lines are expected in ascending address order. A fully occupied region has no gaps, so the
      // console must stay empty.
      std::string lines;
      for (Span const &g : k.gaps)
        lines += preset_line(g, 0xaa);
      EXPECT_EQ(c.text(), lines);
      // Bank 1 is checked even where the case lists RAM in bank 0 alone, so it must keep 0x11
      // there.
      expect_bytes(k.gaps, 0xaa, 0x11);
    }
}

TEST_F(Preset, FreeRamExampleLines)
{
  ram.add(Region(Bank0, Bank0 + 0xffff, ".ram", Region::Ram));
  regions.add(Region(Bank0 + 0x1000, Bank0 + 0x1fff, ".bootstrap", Region::Boot));
  // This entry ends on the last RAM byte, so the walk finds two gaps and no third line follows.
  regions.add(Region(Bank0 + 0x8000, Bank0 + 0xffff, "rom/Ostrel", Region::Kern, 0, false));
  fill(0);
  c.clear();
  preset_free_ram(0xaa);
  EXPECT_EQ(c.text(), "Presetting memory         20020000 -         20020fff to '0xaa'\n"
                      "Presetting memory         20022000 -         20027fff to '0xaa'\n");
}
