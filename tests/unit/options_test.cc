// The loader's command-line options: option search, sizes, and the option readers.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"
#include "region.h"
#include "startup_options.h"

using zq_test::Console_capture;
using zq_test::Rebooted;

namespace {

// The tail of the console text after a fatal error, which the tests append to the message they
// expect.
std::string const prompt = "\n\x1b[1mKey press reboots...\x1b[m\nRebooting.\n\n";

// A region reduced to its bounds, end inclusive, so that a list's contents can be compared with a
// literal vector.
struct Span
{
  unsigned long long begin, end;
  bool operator==(Span const &) const = default;
};

// GoogleTest finds this through argument-dependent lookup, so it has to stay in Span's namespace;
// failed comparisons then show hex bounds.
void PrintTo(Span const &s, std::ostream *os)
{
  *os << std::hex << "[0x" << s.begin << ", 0x" << s.end << "]";
}

// Copies the bounds from the loader's global RAM list in list order, so comparing the result also
// checks the sorting.
std::vector<Span> ram_spans()
{
  std::vector<Span> v;
  for (Region const *r = ram.begin(); r < ram.end(); ++r)
    v.push_back({ r->begin(), r->end() });
  return v;
}

} // namespace

// An option counts at the start of the line or behind white space. A refused match doesn't end the
// search: in "x-wait -wait" the one at offset 1 is passed over and the one at 7 returned.
TEST(Options, FindOption)
{
  struct Case
  {
    char const *line, *name;
    int offset; // -1: not found
  };
  std::vector<Case> const cases = {
    { "bootstrap -wait", "-wait", 10 },
    { "bootstrap x-wait", "-wait", -1 },
    { "x-wait -wait", "-wait", 7 },
    { "-noserial", "-noserial", 0 },
    { "bootstrap -waiting", "-wait", 10 },          // only the name is compared
    { "bootstrap\t-wait", "-wait", 10 },
    { "bootstrap\n-wait", "-wait", 10 },
    { "bootstrap\v-wait", "-wait", 10 },
    { "bootstrap\f-wait", "-wait", 10 },
    { "bootstrap\r-wait", "-wait", 10 },
    { "bootstrap=-wait", "-wait", -1 },
    { "bootstrap\x01-wait", "-wait", -1 },
    { "a--wait -wait", "-wait", 8 },
    { "bootstrap -modaddr 0x01100000", "-modaddr", 10 },
    { "bootstrap -mem=1M@0 -maxmem=8", "-mem=", 10 },
    { "bootstrap -maxmem=8", "-mem=", -1 },
    { "", "-wait", -1 },
    { "bootstrap -wai", "-wait", -1 },
  };
  for (auto const &k : cases)
    {
      SCOPED_TRACE(k.line);
      char const *p = find_option(k.line, k.name);
      EXPECT_EQ(p ? int(p - k.line) : -1, k.offset);
    }
  EXPECT_EQ(find_option(nullptr, "-wait"), nullptr);
}

// parse_size reports three things: a status, the value and where reading stopped. Callers such as
// the -mem= reader depend on the stop position to check the character behind the number.
TEST(Options, ParseSize)
{
  struct Case
  {
    char const *text;
    int result;
    unsigned long long value;
    int end; // offset of end in text
  };
  // K and k multiply by 1024, M and G by the larger powers, but lowercase m and g are left unread,
  // so "3m" stops at offset 1. All ones marks overflow, which makes 18446744073709551614 the
  // largest accepted number and the literal 0xffffffffffffffff an error as well.
  std::vector<Case> const cases = {
    { "4K", 0, 4096, 2 },
    { "4k", 0, 4096, 2 },
    { "2M@0x80000000", 0, 0x200000, 2 },
    { "1G", 0, 0x40000000, 2 },
    { "3m", 0, 3, 1 },
    { "3g", 0, 3, 1 },
    { "0x10k", 0, 0x4000, 5 },
    { "0X1fM", 0, 0x1f00000, 5 },
    { "010", 0, 8, 3 },
    { "08", 0, 0, 1 },                     // octal: the 8 is not a digit
    { "  12 ", 0, 12, 4 },
    { "256", 0, 256, 3 },
    { "", 0, 0, 0 },
    { "@1", 0, 0, 0 },
    { "0x", 0, 0, 1 },                     // no hex digit: the 0 alone
    { "18446744073709551614", 0, 0xfffffffffffffffeULL, 20 },
    { "18446744073709551615K", 1, ~0ULL, 20 }, // all ones: an error, the suffix is not read
    { "0xffffffffffffffff", 1, ~0ULL, 18 },
    { "99999999999999999999", 1, ~0ULL, 20 },  // too large: all ones
    { "0x10000000000000000", 1, ~0ULL, 19 },
    // a sign is no digit: nothing read
    { "-2M", 0, 0, 0 },
    { "+2M", 0, 0, 0 },
    { " -1", 0, 0, 0 },
    { "-0x2000", 0, 0, 0 },
  };
  for (auto const &k : cases)
    {
      SCOPED_TRACE(k.text);
      // A value that no row expects, so a path that forgets to store a result is noticed, the
      // failing ones included.
      unsigned long long v = 12345;
      char const *end = nullptr;
      EXPECT_EQ(parse_size(k.text, &v, &end), k.result);
      EXPECT_EQ(v, k.value);
      EXPECT_EQ(end - k.text, k.end);
    }
}

// The number is in MiB and becomes a byte limit by a shift of 20. A missing option means no limit,
// but an option without digits means a limit of 0. The largest number that fits is 2^44 - 1; one
// more would shift out of 64 bits and saturates instead.
TEST(Options, Maxmem)
{
  struct Case
  {
    char const *line;
    unsigned long long limit;
  };
  std::vector<Case> const cases = {
    { "bootstrap", ~0ULL },
    { "bootstrap -maxmem=512", 512ULL << 20 },
    { "bootstrap -maxmem=", 0 },
    { "bootstrap -maxmem=0x40", 0 },           // decimal only: the 0 before the x
    { "bootstrap -maxmem=010", 10ULL << 20 },  // no octal either
    { "bootstrap -maxmem=2048M", 2048ULL << 20 }, // no suffix: M ends the number
    { "bootstrap x-maxmem=512", ~0ULL },
    { "bootstrap -maxmem=-1", 0 },             // a sign is no digit
    { "bootstrap -maxmem=+512", 0 },
    { "bootstrap -maxmem=17592186044415", 0xfffffffffff00000ULL }, // the most that fits
    { "bootstrap -maxmem=17592186044416", ~0ULL },  // 2^44 MiB: saturates to no limit
    { "bootstrap -maxmem=99999999999999999999", ~0ULL },
  };
  for (auto const &k : cases)
    {
      SCOPED_TRACE(k.line);
      EXPECT_EQ(read_maxmem(k.line), k.limit);
    }
  EXPECT_EQ(read_maxmem(nullptr), ~0ULL);
}

TEST(Options, MaxmemLimitsTheRamList)
{
  Console_capture c;
  // The limit has to be in place before regions are added, since it is applied as they come in:
  // 512 MiB is 0x20000000, so the region up to 0x3fffffff is cut to end at 0x1fffffff.
  init_region_lists(read_maxmem("bootstrap -maxmem=512 -mem=1G@0"));
  EXPECT_TRUE(add_mem_options("bootstrap -maxmem=512 -mem=1G@0"));
  EXPECT_EQ(ram_spans(), (std::vector<Span>{ { 0, 0x1fffffff } }));
  EXPECT_EQ(c.text(), "  Limiting 'RAM' region   [        0,  3fffffff] { 40000000} to "
                      "  [        0,  1fffffff] { 20000000} due to 512 MB size limit\n");
  // The lists are global; this removes the limit again for the tests that follow.
  init_region_lists(~0ULL);
}

// The result tells whether at least one option had a valid size@address form. Malformed ones are
// skipped without a message and don't stop the search, so "-mem=0@0 -mem=64K@0x10000 -mem=x" still
// yields the middle region.
TEST(Options, MemOptions)
{
  struct Case
  {
    char const *line;
    bool valid;
    std::vector<Span> added;
  };
  std::vector<Case> const cases = {
    { "bootstrap", false, {} },
    // ignored forms
    { "bootstrap -mem=0@0x1000", false, {} },                  // size 0
    { "bootstrap -mem=0x1000", false, {} },                    // no @
    { "bootstrap -mem=0x1000 @0x2000", false, {} },            // not right behind the size
    { "bootstrap -mem=@0x1000", false, {} },                   // no size digits: size 0
    { "bootstrap -mem=1M#0x1000", false, {} },
    { "bootstrap -mem=99999999999999999999@0x1000", false, {} }, // size does not fit
    { "bootstrap -mem=1M@0xffffffffffffffff", false, {} },       // address all ones
    { "bootstrap -mem=1M@99999999999999999999", false, {} },     // address does not fit
    { "bootstrap x-mem=1M@0x1000", false, {} },                // not at a word start
    { "bootstrap -mem=-mem=1M@0x1000", false, {} },            // the second is inside a word
    { "bootstrap -mem=0@0x1000 -mem=0x1000", false, {} },
    { "bootstrap -mem=-2M@0", false, {} },                     // a sign is no digit: size 0
    { "bootstrap -mem=+2M@0", false, {} },
    // valid forms
    { "bootstrap -mem=256M@0x80000000 -mem=256M@0x90000000", true,
      { { 0x80000000, 0x8fffffff }, { 0x90000000, 0x9fffffff } } },
    { "bootstrap -mem=0x1000@0x2000", true, { { 0x2000, 0x2fff } } },
    { "bootstrap -mem=4K@8K", true, { { 0x2000, 0x2fff } } },
    { "bootstrap -mem=1G@2G", true, { { 0x80000000, 0xbfffffff } } },
    { "bootstrap -mem=1M@", true, { { 0, 0xfffff } } },           // no address digits: 0
    { "bootstrap -mem=1M@-0x100000", true, { { 0, 0xfffff } } },  // nor a signed address
    { "bootstrap -mem=1M@0x100000trailing", true, { { 0x100000, 0x1fffff } } },
    { "-mem=0x10000@0x20000", true, { { 0x20000, 0x2ffff } } },
    { "bootstrap -mem=0@0 -mem=64K@0x10000 -mem=x", true, { { 0x10000, 0x1ffff } } },
    { "bootstrap -mem=256M@0x90000000 -mem=256M@0x80000000", true,
      { { 0x80000000, 0x8fffffff }, { 0x90000000, 0x9fffffff } } }, // kept in address order
  };
  for (auto const &k : cases)
    {
      SCOPED_TRACE(k.line);
      Console_capture c;
      init_region_lists(~0ULL);
      EXPECT_EQ(add_mem_options(k.line), k.valid);
      EXPECT_EQ(ram_spans(), k.added);
      for (Region const *r = ram.begin(); r < ram.end(); ++r)
        {
          EXPECT_STREQ(r->name(), ".ram");
          EXPECT_EQ(r->type(), Region::Ram);
          EXPECT_EQ(r->sub_type(), 0);
          EXPECT_FALSE(r->map_flag());
        }
      EXPECT_EQ(c.text(), "");
    }
  EXPECT_FALSE(add_mem_options(nullptr));
  init_region_lists(~0ULL);
}

// With a limit of 0 the region is dropped, yet the result stays true: it reports that a valid
// option was given, not that RAM was added.
TEST(Options, MemOptionDroppedByTheLimitStillCounts)
{
  Console_capture c;
  init_region_lists(0);
  EXPECT_TRUE(add_mem_options("bootstrap -mem=1M@0x100000"));
  EXPECT_EQ(ram.count(), 0u);
  EXPECT_EQ(c.text(),
            "  Dropping 'RAM' region   [   100000,    1fffff] {   100000} due to 0 MB size limit\n");
  init_region_lists(~0ULL);
}

TEST(Options, MemOptionsOverlappingIsFatal)
{
  Console_capture c;
  init_region_lists(~0ULL);
  // The second region starts at 0x180000, inside the first, which ends at 0x1fffff. The dumped
  // list holds just the first, so the new region is checked before it is inserted.
  EXPECT_THROW(add_mem_options("bootstrap -mem=1M@0x100000 -mem=1M@0x180000"), Rebooted);
  EXPECT_EQ(c.text(),
            "  New region for list RAM:\t    [   180000,    27ffff] {   100000} Ram    ram\n"
            "  overlaps with:         \t    [   100000,    1fffff] {   100000} Ram    ram\n"
            "Regions of list 'RAM'\n"
            "    [   100000,    1fffff] {   100000} Ram    ram\n"
            "region overlap\n"
            + prompt);
  init_region_lists(~0ULL);
}

// A range past the top of the address space is no RAM a region can hold: the boot stops on
// it, naming the option as the line has it (up to the end of its address), even with valid
// ranges beside it.
TEST(Options, MemRangeThatWrapsPanics)
{
  struct Case
  {
    char const *line, *shown;
  };
  std::vector<Case> const cases = {
    { "bootstrap -mem=0x2000@0xfffffffffffff000", "-mem=0x2000@0xfffffffffffff000" },
    { "bootstrap -mem=1M@0x100000 -mem=8K@0xffffffffffffe001 -mem=x",
      "-mem=8K@0xffffffffffffe001" },   // one byte past the top
    { "bootstrap -mem=16G@0xfffffffc00001000trailing", "-mem=16G@0xfffffffc00001000" },
    { "-mem=0xfffffffffffffffe@3", "-mem=0xfffffffffffffffe@3" },   // at the line's start
  };
  for (auto const &k : cases)
    {
      SCOPED_TRACE(k.line);
      Console_capture c;
      init_region_lists(~0ULL);
      EXPECT_THROW(add_mem_options(k.line), Rebooted);
      EXPECT_EQ(c.text(), std::string("Bogus '") + k.shown + "' parameter: the range wraps past "
                          "the top of the address space\n" + prompt);
    }
  init_region_lists(~0ULL);
}

// The address is rounded up to a 4 KiB page, so 4097 becomes 0x2000, and a missing option gives
// the default 0x01100000. One character behind the name is skipped as a separator, except at the
// end of the line, where there is none to skip.
TEST(Options, Modaddr)
{
  struct Case
  {
    char const *line;
    unsigned long addr;
  };
  std::vector<Case> const cases = {
    { "bootstrap", 0x01100000 },
    { "bootstrap -modaddr 0x01100000", 0x01100000 },
    { "bootstrap -modaddr 0x1100001", 0x1101000 },
    { "bootstrap -modaddr=0x2000000", 0x2000000 },
    { "bootstrap -modaddrX0x3000", 0x3000 },   // any one separator character
    { "bootstrap -modaddr 4096", 0x1000 },
    { "bootstrap -modaddr 4097", 0x2000 },
    { "bootstrap -modaddr 010000", 0x1000 },   // octal
    { "bootstrap -modaddr 1", 0x1000 },
    { "bootstrap -modaddr 0", 0 },
    { "bootstrap -modaddr", 0 },               // at the end of the line: no digits
    { "bootstrap -modaddr ", 0 },
    { "bootstrap -modaddr  0x5000", 0x5000 },  // white space before the number is skipped
    { "bootstrap -modaddr 0x4000K", 0x4000 },  // no suffixes
    { "bootstrap x-modaddr 0x4000", 0x01100000 },
    { "bootstrap -modaddr -0x2000", 0 },       // a sign is no digit
    { "bootstrap -modaddr=+0x2000", 0 },
    { "bootstrap -modaddr 0xfffffffffffff000", 0xfffffffffffff000UL }, // the last page
  };
  for (auto const &k : cases)
    {
      SCOPED_TRACE(k.line);
      EXPECT_EQ(read_modaddr(k.line), k.addr);
    }
  EXPECT_EQ(read_modaddr(nullptr), 0x01100000u);
}

// Two kinds of value are refused: all ones, which also stands for a number that doesn't fit, and
// addresses above 0xfffffffffffff000, whose rounding would overflow.
TEST(Options, ModaddrBogusValuePanics)
{
  struct Case
  {
    // The message prints the parsed value, not the text of the line, so an oversized decimal
    // number appears as 0xffffffffffffffff.
    char const *line, *shown;
  };
  std::vector<Case> const cases = {
    { "bootstrap -modaddr 0xffffffffffffffff", "0xffffffffffffffff" },
    { "bootstrap -modaddr 99999999999999999999999", "0xffffffffffffffff" },
    { "bootstrap -modaddr=0x10000000000000000", "0xffffffffffffffff" },
    // rounding up to a page would wrap to 0
    { "bootstrap -modaddr 0xfffffffffffff001", "0xfffffffffffff001" },
    { "bootstrap -modaddr 0xfffffffffffffffe", "0xfffffffffffffffe" },
  };
  for (auto const &k : cases)
    {
      SCOPED_TRACE(k.line);
      Console_capture c;
      EXPECT_THROW(read_modaddr(k.line), Rebooted);
      EXPECT_EQ(c.text(), std::string("Bogus '-modaddr ") + k.shown + "' parameter\n\n" + prompt);
    }
}

// Just the low byte of the number is used: 0x1AA gives 0xaa and 256 gives 0. A number that doesn't
// fit is read as all ones and gives 0xff. Without the option the caller's byte is left alone.
TEST(Options, Presetmem)
{
  struct Case
  {
    char const *line;
    bool given;
    uint8_t value;
  };
  std::vector<Case> const cases = {
    { "bootstrap", false, 0x55 },
    { "bootstrap -presetmem=0x1AA", true, 0xaa },
    { "bootstrap -presetmem=0xAA", true, 0xaa },
    { "bootstrap -presetmem=255", true, 0xff },
    { "bootstrap -presetmem=0377", true, 0xff },
    { "bootstrap -presetmem=256", true, 0x00 },
    { "bootstrap -presetmem=", true, 0x00 },
    { "bootstrap -presetmem=99999999999999999999", true, 0xff },
    { "bootstrap x-presetmem=0xAA", false, 0x55 },
    { "bootstrap -presetmem=-1", true, 0x00 },     // a sign is no digit
    { "bootstrap -presetmem=+0xAA", true, 0x00 },
  };
  for (auto const &k : cases)
    {
      SCOPED_TRACE(k.line);
      // No row with the option given expects 0x55, so this value shows whether the byte was
      // written.
      uint8_t v = 0x55;
      EXPECT_EQ(read_presetmem(k.line, &v), k.given);
      EXPECT_EQ(v, k.value);
    }
}
