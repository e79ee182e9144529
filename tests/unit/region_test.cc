// Regions, region lists, the two global lists, the RAM report and the free-RAM search.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"
#include "region.h"
#include "startup_panic.h"
#include "test_text.h"

using zq_test::Console_capture;
using zq_test::Rebooted;

namespace {

// Checks address regions, the ordered lists that hold them, and the RAM report and free-RAM search
// built on the two global lists, ram and regions. Most tests run a table of cases: they empty the
// lists, add regions, call one operation, then compare the stored ranges and the exact console
// text. Fatal paths surface as a Rebooted exception, after which the captured report is examined.
// Since the lists are global, the fixture resets them around a test, and table loops that reuse
// them reset them again for each case.
std::string const prompt = "\n\x1b[1mKey press reboots...\x1b[m\nRebooting.\n\n";

// The message of the assertion of expr in src/region.cc, in the function whose definition
// begins with definition (its line is looked up in the source) and whose qualified name is
// function, as zq_test::assertion_names leaves it.
std::string assertion(char const *definition, char const *function, char const *expr)
{
  // The condition _begin <= _end is asserted in the constructor and in both setters, so the
  // expression alone does not identify a line; the definition text selects the function to look
  // in.
  std::string const call = std::string("zq_assert(") + expr + ")";
  int const line = zq_test::source_line("src/region.cc", call.c_str(), definition);
  return "src/region.cc:" + std::to_string(line) + ": " + function + ": Assertion `" + expr
         + "' failed.\nAssertion\n" + prompt;
}
// These strings must match the beginning of the definitions in the source, return type included,
// because they are searched for as text.
char const *const ctor_def = "Region::Region(";
char const *const start_size_def = "Region Region::start_size(";

// The qualified names are what the assertion message shows, without return type or parameters.
char const *const ctor_name = "Region::Region";
char const *const start_size_name = "Region::start_size";

// Bounds are inclusive, as in Region. The comparison operator lets EXPECT_EQ compare whole vectors
// of ranges.
struct Span
{
  unsigned long long begin, end;
  bool operator==(Span const &) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Span.
// Failures then show hex ranges instead of raw bytes.
void PrintTo(Span const &s, std::ostream *os)
{
  *os << std::hex << "[0x" << s.begin << ", 0x" << s.end << "]";
}

// The result is in storage order and is not sorted. The overlap tests depend on that, since they
// check where an entry was placed.
std::vector<Span> spans(Region_list const &l)
{
  std::vector<Span> v;
  for (Region const *r = l.begin(); r < l.end(); ++r)
    v.push_back({ r->begin(), r->end() });
  return v;
}

// A list over its own storage, for tests that need other names, limits or capacities.
struct Local_list
{
  // slots must not exceed 16: init receives storage + slots as the end of the usable entries.
  Region storage[16];
  Region_list list;
  explicit Local_list(char const *name = "test", unsigned long long size_limit = ~0ULL,
                      unsigned long long address_limit = ~0ULL, unsigned slots = 16)
  { list.init(storage, storage + slots, name, size_limit, address_limit); }
};

// The console capture is a member and therefore exists before SetUp runs.
struct Region_lists : ::testing::Test
{
  Console_capture c;
  void SetUp() override { init_region_lists(~0ULL); }
  void TearDown() override
  {
    // A filter left behind by a test would be consulted by later free-RAM searches, so it is
    // removed here explicitly.
    memory.node_filter = nullptr;
    init_region_lists(~0ULL);
  }
};

} // namespace

// --- Region ---------------------------------------------------------------------------------

TEST(Region, LayoutAndFields)
{
  // Two 64-bit bounds take 16 bytes, which leaves 16 for the name pointer, type, sub-type and map
  // flag. A new field can break this size.
  EXPECT_EQ(sizeof(Region), 32u);
  static char const name[] = "x";
  Region r(0x1000, 0x1fff, name, Region::Root, 300, true);
  EXPECT_EQ(r.begin(), 0x1000u);
  EXPECT_EQ(r.end(), 0x1fffu);
  EXPECT_EQ(r.size(), 0x1000u);
  // This compares pointers, not text: a region refers to the caller's string, which must therefore
  // outlive it.
  EXPECT_EQ(r.name(), name);
  EXPECT_EQ(r.type(), Region::Root);
  EXPECT_EQ(r.sub_type(), 44);  // low byte of 300
  EXPECT_TRUE(r.map_flag());

  // begin + size wraps to 0 here, yet the inclusive end is ~0ULL and valid. A region may thus
  // reach the last byte of the address space.
  Region s = Region::start_size(0xfffffffffffff000ULL, 0x1000);
  EXPECT_EQ(s.end(), ~0ULL);
  EXPECT_EQ(s.size(), 0x1000u);
  Region one = Region::start_size(0x5000, 1);
  EXPECT_EQ(one.begin(), one.end());
}

TEST(Region, Assertions)
{
  struct Case
  {
    char const *what;
    void (*run)();
    std::string expected;
  };
  // In the wrapping case 0xfffffffffffff000 + 0x2000 - 1 wraps to 0xfff. That lies below the
  // begin, so the constructor's assertion fires and not the one in start_size, whose size is above
  // 0.
  std::vector<Case> const cases = {
    { "constructor with end below begin", [] { Region(0x2000, 0x1fff); },
      assertion(ctor_def, ctor_name, "_begin <= _end") },
    { "start_size of 0 bytes", [] { Region::start_size(0x1000, 0); },
      assertion(start_size_def, start_size_name, "size > 0") },
    { "start_size wrapping", [] { Region::start_size(0xfffffffffffff000ULL, 0x2000); },
      assertion(ctor_def, ctor_name, "_begin <= _end") },
    { "begin setter above end",
      [] { Region r(0x1000, 0x1fff); r.begin(0x2000); },
      assertion("void Region::begin(", "Region::begin",
                "_begin <= _end") },
    { "end setter below begin",
      [] { Region r(0x1000, 0x1fff); r.end(0xfff); },
      assertion("void Region::end(", "Region::end",
                "_begin <= _end") },
  };
  for (auto const &k : cases)
    {
      SCOPED_TRACE(k.what);
      // A capture per case keeps the report of one assertion out of the next comparison.
      Console_capture c;
      EXPECT_THROW(k.run(), Rebooted);
      EXPECT_EQ(zq_test::assertion_names(c.text()), k.expected);
    }
}

TEST(Region, Print)
{
  std::string const word80(80, 'w');
  // The first word is "rom/" plus 80 letters, 84 characters. Keeping the last 56 drops 28: the 4
  // of "rom/" and 24 letters, hence substr(24) in the expected line. The string has to outlive the
  // table, because the region keeps its pointer.
  std::string const cmdline = "rom/" + word80 + " -arg1 -arg2";
  struct Case
  {
    Region r;
    std::string expected;
  };
  // The size in braces is end - begin + 1, so the region 0 to 0 shows 1. Numbers are padded to
  // nine digits, and longer ones widen the field instead of being cut. A null name and an empty
  // name both print as nothing.
  std::vector<Case> const cases = {
    { Region(0x200000, 0x2fffff, ".bootstrap", Region::Boot),
      "    [   200000,    2fffff] {   100000} Boot   bootstrap\n" },
    { Region(0, 0, nullptr, Region::Gap), "    [        0,         0] {        1} Gap    \n" },
    { Region(0x1000, 0x1fff, "Ostrel", Region::Kern),
      "    [     1000,      1fff] {     1000} Kern   Ostrel\n" },
    { Region(0x1000, 0x1fff, "rom/mempgr -v", Region::Mempgr),
      "    [     1000,      1fff] {     1000} Mempgr rom/mempgr\n" },
    { Region(0x1000, 0x1fff, ".mbi_rt", Region::Root, 7),
      "    [     1000,      1fff] {     1000} Root   mbi_rt\n" },
    { Region(0x1000, 0x1fff, ".cpu_boot", Region::Arch),
      "    [     1000,      1fff] {     1000} Arch   cpu_boot\n" },
    { Region(0x80000000, 0xffffffff, ".ram", Region::Ram),
      "    [ 80000000,  ffffffff] { 80000000} Ram    ram\n" },
    { Region(0x1000, 0x1fff, "kip", Region::Info),
      "    [     1000,      1fff] {     1000} Info   kip\n" },
    // a dot is dropped, nothing else: the rest is printed whole, blanks included
    { Region(0x1000, 0x1fff, ".a b", Region::Boot),
      "    [     1000,      1fff] {     1000} Boot   a b\n" },
    // the last 56 characters of an 84-character first word, nothing of the arguments
    { Region(0x1000, 0x1fff, cmdline.c_str(), Region::Root),
      "    [     1000,      1fff] {     1000} Root   " + word80.substr(24) + "\n" },
    { Region(0x123456789ULL, 0xfffffffffffULL, "", Region::Boot),
      "    [123456789, fffffffffff] {ffedcba9877} Boot   \n" },
  };
  for (auto const &k : cases)
    {
      Console_capture c;
      k.r.print();
      EXPECT_EQ(c.text(), k.expected);
    }

  Console_capture c;
  // The range alone has two leading blanks where print gives four, and no newline, so that the
  // limit messages can place two ranges on one line.
  Region(0x10, 0x1f).print_range();
  EXPECT_EQ(c.text(), "  [       10,        1f] {       10}");
}

// --- Region_list: insertion -----------------------------------------------------------------

TEST_F(Region_lists, InitNamesAndEmptiesTheLists)
{
  // Both lists get an entry first; otherwise the zero counts below would hold even if init did not
  // empty them.
  regions.add(Region(0x1000, 0x1fff));
  ram.add(Region(0x1000, 0x1fff));
  init_region_lists(512ULL << 20);
  EXPECT_STREQ(ram.name(), "RAM");
  EXPECT_EQ(ram.count(), 0u);
  EXPECT_EQ(ram.capacity(), 32u);
  // The argument limits the RAM list alone. The list of occupied regions stays unlimited, as
  // checked further down.
  EXPECT_EQ(ram.max_combined_size(), 512ULL << 20);
  EXPECT_EQ(ram.address_limit(), ~0ULL);
  EXPECT_EQ(ram.combined_size(), 0u);
  EXPECT_STREQ(regions.name(), "regions");
  EXPECT_EQ(regions.count(), 0u);
  // The overflow and merge tests fill the list to exactly this capacity and have to change with
  // it.
  EXPECT_EQ(regions.capacity(), 300u);
  EXPECT_EQ(regions.max_combined_size(), ~0ULL);
  EXPECT_EQ(regions.address_limit(), ~0ULL);
  EXPECT_EQ(memory.ram, &ram);
  EXPECT_EQ(memory.regions, &regions);
  EXPECT_EQ(memory.node_filter, nullptr);
}

TEST_F(Region_lists, InsertionKeepsAddressOrder)
{
  regions.add(Region(0x1000, 0x1fff));
  regions.add(Region(0x3000, 0x3fff));
  // This one belongs between two existing entries and the next one in front of all, so both kinds
  // of shifting are exercised.
  regions.add(Region(0x2000, 0x2fff));
  regions.add(Region(0x100, 0x1ff));
  EXPECT_EQ(spans(regions),
            (std::vector<Span>{ { 0x100, 0x1ff }, { 0x1000, 0x1fff }, { 0x2000, 0x2fff },
                                { 0x3000, 0x3fff } }));
  // Three pages and 0x100 bytes: 3 * 0x1000 + 0x100 = 0x3100.
  EXPECT_EQ(regions.combined_size(), 0x3100u);
  EXPECT_EQ(c.text(), "");
}

TEST_F(Region_lists, RegionsThatAreNotInserted)
{
  regions.add(Region(0x1000, 0x1fff));
  // The range 0 to 0 counts as invalid, although one-byte regions elsewhere are accepted. It is
  // reported and skipped without a reboot, and the combined size does not change.
  regions.add(Region(0, 0));
  EXPECT_EQ(c.text(), "  WARNING: trying to add invalid region to regions list.\n");
  EXPECT_EQ(spans(regions), (std::vector<Span>{ { 0x1000, 0x1fff } }));
  EXPECT_EQ(regions.combined_size(), 0x1000u);
}

// A one-byte region is a range like any other: inserted, counted, and refused where it
// overlaps (a one-byte module or segment must stay reserved).
TEST_F(Region_lists, OneByteRegionsAreRanges)
{
  regions.add(Region(0x1000, 0x1fff));
  regions.add(Region(0x5000, 0x5000));
  regions.add_nolimitcheck(Region(0x6000, 0x6000));
  regions.add(Region(0x2000, 0x2000));
  EXPECT_EQ(c.text(), "");
  EXPECT_EQ(spans(regions), (std::vector<Span>{ { 0x1000, 0x1fff }, { 0x2000, 0x2000 },
                                                { 0x5000, 0x5000 }, { 0x6000, 0x6000 } }));
  // One page plus three single bytes gives 0x1003, so regions added without the limit check are
  // counted too.
  EXPECT_EQ(regions.combined_size(), 0x1003u);
  EXPECT_NE(regions.find(Region(0x5000, 0x5fff)), nullptr);
  // 0x5000 is taken, and with an alignment of 0 bits the next candidate is the byte right behind
  // it.
  EXPECT_EQ(regions.find_free(Region(0x5000, 0x5fff), 1, 0), 0x5001u);
  // The two ranges share just the byte 0x5000, which is enough for a refusal.
  EXPECT_THROW(regions.add(Region(0x4f00, 0x5000)), Rebooted);
  EXPECT_EQ(regions.count(), 4u);
}

TEST_F(Region_lists, SubLeavesAOneBytePiece)
{
  regions.add(Region(0x1000, 0x1fff));
  // Cutting 0x1001 to 0x1ffe leaves the first and the last byte, two pieces whose begin equals
  // their end.
  EXPECT_TRUE(regions.sub(Region(0x1001, 0x1ffe)));
  EXPECT_EQ(spans(regions), (std::vector<Span>{ { 0x1000, 0x1000 }, { 0x1fff, 0x1fff } }));
}

TEST_F(Region_lists, OverlapIsRefusedWithTheFullReport)
{
  regions.add(Region(0x1000, 0x1fff, ".bootstrap", Region::Boot));
  regions.add(Region(0x4000, 0x4fff, "rom/Ostrel -x", Region::Kern));
  // The new region starts inside the bootstrap entry, at 0x1800 <= 0x1fff, and overlap is not
  // allowed.
  EXPECT_THROW(regions.add(Region(0x1800, 0x27ff, "roottask", Region::Root, 7, true)),
               Rebooted);
  // The report names the new region, then the entry it collides with, then the whole list. The new
  // region is missing from that list because the check comes before the insertion.
  EXPECT_EQ(c.text(),
            "  New region for list regions:\t    [     1800,      27ff] {     1000} Root   roottask\n"
            "  overlaps with:         \t    [     1000,      1fff] {     1000} Boot   bootstrap\n"
            "Regions of list 'regions'\n"
            "    [     1000,      1fff] {     1000} Boot   bootstrap\n"
            "    [     4000,      4fff] {     1000} Kern   rom/Ostrel\n"
            "region overlap\n"
            + prompt);
  EXPECT_EQ(regions.count(), 2u);
}

TEST_F(Region_lists, OverlapShapes)
{
  // new region below / above / around / inside an entry, and touching its first byte
  struct Case
  {
    Span r;
    bool overlaps;
  };
  // Ends are inclusive, so 0xfff next to 0x1000 is mere contact, while a range ending at 0x1000
  // shares a byte with the entry and is refused.
  std::vector<Case> const cases = {
    { { 0x800, 0xfff }, false },   { { 0x800, 0x1000 }, true },  { { 0x1fff, 0x2000 }, true },
    { { 0x800, 0x2800 }, true },   { { 0x1100, 0x1200 }, true }, { { 0x2000, 0x2fff }, false },
  };
  for (auto const &k : cases)
    {
      SCOPED_TRACE(k.r.begin);
      // The region added by an earlier case would otherwise collide with a later one.
      init_region_lists(~0ULL);
      regions.add(Region(0x1000, 0x1fff));
      if (k.overlaps)
        EXPECT_THROW(regions.add(Region(k.r.begin, k.r.end)), Rebooted);
      else
        {
          regions.add(Region(k.r.begin, k.r.end));
          EXPECT_EQ(regions.count(), 2u);
        }
    }
}

TEST_F(Region_lists, MayOverlapInsertsBeforeTheFirstEntryReachingItsBegin)
{
  regions.add(Region(0x1000, 0x1fff));
  regions.add(Region(0x3000, 0x3fff));
  // The first entry whose end reaches 0x1800 is 0x1000 to 0x1fff, so the new one goes in front of
  // it although it begins higher. After such an insertion the list is no longer sorted by begin.
  regions.add(Region(0x1800, 0x27ff), true);
  regions.add(Region(0x3800, 0x5000), true);
  regions.add(Region(0x6000, 0x6fff), true); // behind everything: appended
  EXPECT_EQ(spans(regions),
            (std::vector<Span>{ { 0x1800, 0x27ff }, { 0x1000, 0x1fff }, { 0x3800, 0x5000 },
                                { 0x3000, 0x3fff }, { 0x6000, 0x6fff } }));
  EXPECT_EQ(c.text(), "");
}

// --- Region_list: limits --------------------------------------------------------------------

TEST_F(Region_lists, SizeLimit)
{
  init_region_lists(512ULL << 20);
  // The limit of 512 MB is 0x20000000 bytes, so a region starting at 0 is cut to end at
  // 0x1fffffff. That uses up the limit, and the next region is dropped whole.
  ram.add(Region(0, 0x7fffffff, ".ram", Region::Ram));
  ram.add(Region(0x80000000, 0x8fffffff, ".ram", Region::Ram));
  EXPECT_EQ(c.text(),
            "  Limiting 'RAM' region   [        0,  7fffffff] { 80000000} to "
            "  [        0,  1fffffff] { 20000000} due to 512 MB size limit\n"
            "  Dropping 'RAM' region   [ 80000000,  8fffffff] { 10000000} due to 512 MB size limit\n");
  EXPECT_EQ(spans(ram), (std::vector<Span>{ { 0, 0x1fffffff } }));
  EXPECT_EQ(ram.combined_size(), 512ULL << 20);
}

TEST_F(Region_lists, SizeLimitFillsUpExactly)
{
  init_region_lists(0x3000);
  ram.add(Region(0x10000, 0x10fff));
  // 0x1000 + 0x2000 reaches the limit of 0x3000 exactly, which is still allowed. A later region
  // finds no room, and its message says 0 MB because the limit is shown in whole megabytes.
  ram.add(Region(0x20000, 0x21fff)); // exactly the rest: no message
  EXPECT_EQ(c.text(), "");
  ram.add(Region(0x30000, 0x30fff));
  EXPECT_EQ(c.text(),
            "  Dropping 'RAM' region   [    30000,     30fff] {     1000} due to 0 MB size limit\n");
  EXPECT_EQ(spans(ram), (std::vector<Span>{ { 0x10000, 0x10fff }, { 0x20000, 0x21fff } }));
}

TEST_F(Region_lists, SizeLimitRoomIsComparedWithoutWrapping)
{
  // 1 GiB limit, half used; a region of almost 2^64 bytes must still be cut to the 512 MiB
  // that are left.
  init_region_lists(1ULL << 30);
  ram.add(Region(0, 0x1fffffff));
  c.clear();
  // The room left is 0x40000000 - 0x20000000 = 0x20000000, so the new end is 0x20000000 +
  // 0x20000000 - 1 = 0x3fffffff. The end one below ~0ULL avoids the address limit, so the size
  // limit is the one reported.
  ram.add(Region(0x20000000, 0xfffffffffffffffeULL));
  EXPECT_EQ(spans(ram), (std::vector<Span>{ { 0, 0x1fffffff }, { 0x20000000, 0x3fffffff } }));
  EXPECT_EQ(c.text(),
            "  Limiting 'RAM' region   [ 20000000, fffffffffffffffe] {ffffffffdfffffff} to "
            "  [ 20000000,  3fffffff] { 20000000} due to 1024 MB size limit\n");
}

TEST_F(Region_lists, AddressLimit)
{
  struct Case
  {
    Span r;
    std::string message;
    std::vector<Span> kept;
  };
  // The address limit is exclusive: with 0x10000000 the highest byte kept is 0xfffffff. The third
  // case exceeds it by a single byte, size 0x8000001, and is cut by that byte.
  std::vector<Case> const cases = {
    { { 0x8000000, 0xfffffff }, "", { { 0x8000000, 0xfffffff } } },
    { { 0x8000000, 0x17ffffff },
      "  Limiting 'test' region   [  8000000,  17ffffff] { 10000000} to "
      "  [  8000000,   fffffff] {  8000000} due to 256 MB address limit\n",
      { { 0x8000000, 0xfffffff } } },
    { { 0x8000000, 0x10000000 },
      "  Limiting 'test' region   [  8000000,  10000000] {  8000001} to "
      "  [  8000000,   fffffff] {  8000000} due to 256 MB address limit\n",
      { { 0x8000000, 0xfffffff } } },
    // beginning exactly at the limit leaves nothing below it: dropped, like one above it
    { { 0x10000000, 0x17ffffff },
      "  Dropping 'test' region   [ 10000000,  17ffffff] {  8000000} due to 256 MB address limit\n",
      {} },
    { { 0x20000000, 0x2fffffff },
      "  Dropping 'test' region   [ 20000000,  2fffffff] { 10000000} due to 256 MB address limit\n",
      {} },
  };
  for (auto const &k : cases)
    {
      SCOPED_TRACE(k.r.end);
      Console_capture cc;
      // A new list per case starts empty and carries the small address limit, which the global
      // lists do not have.
      Local_list l("test", ~0ULL, 0x10000000);
      l.list.add(Region(k.r.begin, k.r.end));
      EXPECT_EQ(cc.text(), k.message);
      EXPECT_EQ(spans(l.list), k.kept);
    }
}

TEST_F(Region_lists, AddressLimitBeforeSizeLimit)
{
  // Cutting at the address limit leaves 0xf000 to 0xffff, exactly the 0x1000 bytes the size limit
  // allows, so one message appears. In the opposite order the range would be the same but the
  // message would name the size limit.
  Local_list l("test", 0x1000, 0x10000);
  l.list.add(Region(0xf000, 0x1ffff));
  EXPECT_EQ(c.text(),
            "  Limiting 'test' region   [     f000,     1ffff] {    11000} to "
            "  [     f000,      ffff] {     1000} due to 0 MB address limit\n");
  EXPECT_EQ(spans(l.list), (std::vector<Span>{ { 0xf000, 0xffff } }));
}

TEST_F(Region_lists, NoLimitsStillKeepTheTopByte)
{
  // all ones means no limit, but no byte at or above it is accepted: the last byte of the
  // address space never enters a list
  regions.add(Region(0xfffffffffff00000ULL, ~0ULL));
  EXPECT_EQ(spans(regions),
            (std::vector<Span>{ { 0xfffffffffff00000ULL, 0xfffffffffffffffeULL } }));
  // Losing the top byte turns the size 0x100000 into 0xfffff. The megabyte figure is ~0ULL shifted
  // right by 20 bits, 2^44 - 1.
  EXPECT_EQ(c.text(),
            "  Limiting 'regions' region   [fffffffffff00000, ffffffffffffffff] {   100000} to "
            "  [fffffffffff00000, fffffffffffffffe] {    fffff} due to 17592186044415 MB address limit\n");
}

TEST_F(Region_lists, OverflowAtThe301stInsertion)
{
  // entries one page apart do not merge
  for (unsigned i = 0; i < 300; ++i)
    regions.add(Region::start_size(0x100000ULL + i * 0x2000, 0x1000, ".Module", Region::Boot, i));
  EXPECT_EQ(regions.count(), 300u);
  // A full list tries to merge entries before it gives up. Here a free page lies between
  // neighbours, nothing merges, and the insertion is fatal.
  EXPECT_THROW(regions.add(Region(0x10000, 0x10fff, "roottask -v", Region::Root, 7)), Rebooted);
  // add hands over to add_nolimitcheck, which is why that name appears in the message.
  EXPECT_EQ(c.text(), "Bootstrap: add_nolimitcheck: Region overflow\n"
                      "  No room in list regions (300 entries) for:\t"
                      "    [    10000,     10fff] {     1000} Root   roottask\n\n"
                      + prompt);
  // The refused region leaves the stored entries as they were.
  EXPECT_EQ(regions.count(), 300u);
}

TEST_F(Region_lists, FullListMakesRoomByMerging)
{
  // Merging compares name pointers, so all the entries have to use this one array.
  static char const name[] = ".Module";
  for (unsigned i = 0; i < 299; ++i)
    regions.add(Region::start_size(0x100000ULL + i * 0x2000, 0x1000, name, Region::Root, 7));
  // the 300th touches the last one and merges with it once the list is full
  regions.add(Region::start_size(0x100000ULL + 298 * 0x2000 + 0x1000, 0x1000, name,
                                 Region::Root, 7));
  // The last two entries touch but are still separate: adding to a list with a free slot does not
  // merge.
  EXPECT_EQ(regions.count(), 300u);
  // The list is full now. Merging the last two entries frees one slot and the new region takes it,
  // so the count stays at 300.
  regions.add(Region(0x10000, 0x10fff));
  EXPECT_EQ(regions.count(), 300u);
  EXPECT_EQ(regions.begin()->begin(), 0x10000u);
  // The merged entry ends where the 300th did: 298 * 0x2000 + 0x1000 + 0x1000 = 299 * 0x2000 above
  // the base, less one for the inclusive end.
  EXPECT_EQ((regions.end() - 1)->end(), 0x100000ULL + 299 * 0x2000 - 1);
  EXPECT_EQ(c.text(), "");
}

// --- Region_list: find, contains, remove ----------------------------------------------------

TEST_F(Region_lists, FindAndContains)
{
  regions.add(Region(0x1000, 0x1fff));
  regions.add(Region(0x3000, 0x3fff));
  struct Case
  {
    Span r;
    int found, contained; // index or -1
  };
  // find needs one shared byte and returns the first match in the list, so 0x1fff to 0x3000, which
  // touches both entries, gives index 0. contains needs the whole range inside a single entry.
  std::vector<Case> const cases = {
    { { 0x0, 0xfff }, -1, -1 },      { { 0xfff, 0x1000 }, 0, -1 },
    { { 0x1000, 0x1fff }, 0, 0 },    { { 0x1800, 0x1800 }, 0, 0 },
    { { 0x1fff, 0x3000 }, 0, -1 },   { { 0x2000, 0x2fff }, -1, -1 },
    { { 0x2fff, 0x3001 }, 1, -1 },   { { 0x3fff, 0x3fff }, 1, 1 },
  };
  for (auto const &k : cases)
    {
      SCOPED_TRACE(k.r.begin);
      Region q(k.r.begin, k.r.end);
      Region *f = regions.find(q), *ct = regions.contains(q);
      // Pointers are turned into indexes so that one number also expresses no match.
      EXPECT_EQ(f ? int(f - regions.begin()) : -1, k.found);
      EXPECT_EQ(ct ? int(ct - regions.begin()) : -1, k.contained);
    }
  regions.remove(regions.begin());
  EXPECT_EQ(spans(regions), (std::vector<Span>{ { 0x3000, 0x3fff } }));
}

// --- Region_list: optimize ------------------------------------------------------------------

TEST_F(Region_lists, Optimize)
{
  // Two separate arrays guarantee different addresses for equal text, which two string literals
  // would not.
  static char const module[] = ".Module";
  static char const other[] = ".Module"; // same text, another pointer
  struct Case
  {
    char const *what;
    Region second;
    bool merges;
  };
  Region const first(0x10000, 0x10fff, module, Region::Root, 7);
  // Each case after the first changes a single property of a pair that would merge. Type,
  // sub-type, name pointer and map flag must all agree, and the ranges must meet.
  std::vector<Case> const cases = {
    { "adjacent at a page boundary", Region(0x11000, 0x11fff, module, Region::Root, 7), true },
    { "other type", Region(0x11000, 0x11fff, module, Region::Boot, 7), false },
    { "other sub-type", Region(0x11000, 0x11fff, module, Region::Root, 0), false },
    { "other name pointer, same text", Region(0x11000, 0x11fff, other, Region::Root, 7), false },
    { "other map flag", Region(0x11000, 0x11fff, module, Region::Root, 7, true), false },
    { "a page apart", Region(0x12000, 0x12fff, module, Region::Root, 7), false },
  };
  for (auto const &k : cases)
    {
      SCOPED_TRACE(k.what);
      init_region_lists(~0ULL);
      regions.add(first);
      regions.add(k.second);
      // The list is far from full, so no merge happens until it is asked for.
      regions.optimize();
      if (k.merges)
        EXPECT_EQ(spans(regions), (std::vector<Span>{ { 0x10000, 0x11fff } }));
      else
        EXPECT_EQ(regions.count(), 2u);
    }
}

TEST_F(Region_lists, OptimizeRoundsToPages)
{
  // merged when the second begins no later than the page behind the first one's last byte
  struct Case
  {
    Span a, b;
    bool merges;
  };
  // The second begin is rounded down to its page before the comparison. In the last case 0x10fff
  // closes a page, the next page starts at 0x11000, and 0x11800 rounds down to it, so the two
  // merge.
  std::vector<Case> const cases = {
    { { 0x10000, 0x10800 }, { 0x11fff, 0x12fff }, true },  // 0x11000 <= 0x11000
    { { 0x10000, 0x10800 }, { 0x12000, 0x12fff }, false }, // 0x12000 >  0x11000
    { { 0x10000, 0x11000 }, { 0x11fff, 0x13fff }, true },  // 0x11000 <= 0x11000
    { { 0x10000, 0x11000 }, { 0x12000, 0x13fff }, true },  // last byte opens a page: 0x12000
    { { 0x10000, 0x11000 }, { 0x13000, 0x13fff }, false }, // 0x13000 >  0x12000
    { { 0x10000, 0x11001 }, { 0x12fff, 0x13fff }, true },  // 0x12000 <= 0x12000
    { { 0x10000, 0x10fff }, { 0x11800, 0x11fff }, true },
  };
  for (auto const &k : cases)
    {
      SCOPED_TRACE(k.b.begin);
      init_region_lists(~0ULL);
      regions.add(Region(k.a.begin, k.a.end, "m", Region::Kern));
      regions.add(Region(k.b.begin, k.b.end, "m", Region::Kern));
      regions.optimize();
      if (k.merges)
        EXPECT_EQ(spans(regions), (std::vector<Span>{ { k.a.begin, k.b.end } }));
      else
        EXPECT_EQ(regions.count(), 2u);
    }
}

TEST_F(Region_lists, OptimizeMergesChainsAndKeepsOthers)
{
  static char const m[] = ".Module";
  regions.add(Region(0x1000, 0x1fff, m, Region::Root, 7));
  regions.add(Region(0x2000, 0x2fff, m, Region::Root, 7));
  regions.add(Region(0x3000, 0x3fff, m, Region::Root, 7));
  regions.add(Region(0x4000, 0x4fff, ".mbi_rt", Region::Root, 7));
  regions.add(Region(0x5000, 0x5fff, m, Region::Root, 7));
  regions.add(Region(0x6000, 0x6fff, m, Region::Root, 7));
  // A merged entry is compared again with its new neighbour, so three pages collapse into one. The
  // entry with another name at 0x4000 stops the chain, and the two behind it merge separately.
  regions.optimize();
  EXPECT_EQ(spans(regions),
            (std::vector<Span>{ { 0x1000, 0x3fff }, { 0x4000, 0x4fff }, { 0x5000, 0x6fff } }));
  EXPECT_EQ(regions.begin()->name(), m);
  EXPECT_EQ(regions.combined_size(), 0x6000u); // merging does not reduce it
}

TEST_F(Region_lists, OptimizeOfOverlappingEntriesKeepsTheirUnion)
{
  // Entries inserted with overlap allowed: one inside another, and one in front of an entry
  // that begins below it. A merge keeps every byte of both.
  regions.add(Region(0x10000, 0x1ffff, "m", Region::Kern));
  // The outer entry is the first whose end reaches 0x11000, so the inner one is stored in front of
  // it. A merge that took the first begin and the second end would lose the page at 0x10000.
  regions.add(Region(0x11000, 0x11fff, "m", Region::Kern), true);
  EXPECT_EQ(spans(regions), (std::vector<Span>{ { 0x11000, 0x11fff }, { 0x10000, 0x1ffff } }));
  regions.optimize();
  EXPECT_EQ(spans(regions), (std::vector<Span>{ { 0x10000, 0x1ffff } }));

  init_region_lists(~0ULL);
  regions.add(Region(0x10000, 0x10fff, "m", Region::Kern));
  // This entry is also stored in front of the one that begins lower, yet it reaches further, so
  // the union needs the begin of one and the end of the other.
  regions.add(Region(0x10800, 0x14fff, "m", Region::Kern), true);
  regions.optimize();
  EXPECT_EQ(spans(regions), (std::vector<Span>{ { 0x10000, 0x14fff } }));

  // out of order and apart: the gap between them is not swallowed
  init_region_lists(~0ULL);
  regions.add(Region(0x10000, 0x1ffff, "m", Region::Kern));
  regions.add(Region(0x18000, 0x30000, "m", Region::Kern), true); // in front of it
  EXPECT_TRUE(regions.sub(Region(0x14000, 0x1ffff)));             // its end cut off
  EXPECT_EQ(spans(regions), (std::vector<Span>{ { 0x18000, 0x30000 }, { 0x10000, 0x13fff } }));
  // The second stored entry begins at 0x10000, well below the page behind 0x30000, so comparing
  // that begin alone would allow a merge. The free bytes 0x14000 to 0x17fff must stay free, so the
  // other direction counts as well.
  regions.optimize();
  EXPECT_EQ(spans(regions), (std::vector<Span>{ { 0x18000, 0x30000 }, { 0x10000, 0x13fff } }));
}

// --- Region_list: sub -----------------------------------------------------------------------

TEST_F(Region_lists, Sub)
{
  struct Case
  {
    char const *what;
    Span cut;
    bool result;
    std::vector<Span> left;
  };
  // A cut succeeds when one entry contains it completely. A cut in the middle turns one entry into
  // two. A cut across two entries returns false and changes neither, even though both are
  // adjacent.
  std::vector<Case> const cases = {
    { "the whole entry", { 0x0, 0xffff }, true, { { 0x10000, 0x1ffff } } },
    { "its beginning", { 0x0, 0xfff }, true, { { 0x1000, 0xffff }, { 0x10000, 0x1ffff } } },
    { "its end", { 0xf000, 0xffff }, true, { { 0x0, 0xefff }, { 0x10000, 0x1ffff } } },
    { "its middle", { 0x4000, 0x7fff }, true,
      { { 0x0, 0x3fff }, { 0x8000, 0xffff }, { 0x10000, 0x1ffff } } },
    { "across two entries", { 0xf000, 0x10fff }, false, { { 0x0, 0xffff }, { 0x10000, 0x1ffff } } },
    { "nothing listed", { 0x30000, 0x30fff }, false, { { 0x0, 0xffff }, { 0x10000, 0x1ffff } } },
  };
  static char const name[] = ".bootstrap";
  for (auto const &k : cases)
    {
      SCOPED_TRACE(k.what);
      init_region_lists(~0ULL);
      // Sub-type 3 and a set map flag differ from the defaults, so a remaining piece built without
      // copying them would be noticed.
      regions.add(Region(0x0, 0xffff, name, Region::Boot, 3, true));
      regions.add(Region(0x10000, 0x1ffff, "other", Region::Kern));
      EXPECT_EQ(regions.sub(Region(k.cut.begin, k.cut.end)), k.result);
      EXPECT_EQ(spans(regions), k.left);
      // Entries below 0x10000 are the pieces of the entry that was cut, and they must keep its
      // name pointer, type, sub-type and map flag.
      for (Region const *r = regions.begin(); r < regions.end(); ++r)
        if (r->begin() < 0x10000)
          {
            EXPECT_EQ(r->name(), name);
            EXPECT_EQ(r->type(), Region::Boot);
            EXPECT_EQ(r->sub_type(), 3);
            EXPECT_TRUE(r->map_flag());
          }
    }
  EXPECT_EQ(c.text(), "");
}

// --- Region_list: dump ----------------------------------------------------------------------

TEST_F(Region_lists, DumpInAddressOrder)
{
  regions.add(Region(0x3000, 0x3fff, "c", Region::Kern));
  regions.add(Region(0x1000, 0x1fff, ".a", Region::Boot));
  // This region is stored in front of the one at 0x1000, so the output matches address order only
  // if dump selects by begin rather than walking the storage.
  regions.add(Region(0x1800, 0x27ff, "b", Region::Root), true);
  c.clear();
  regions.dump();
  EXPECT_EQ(c.text(),
            "Regions of list 'regions'\n"
            "    [     1000,      1fff] {     1000} Boot   a\n"
            "    [     1800,      27ff] {     1000} Root   b\n"
            "    [     3000,      3fff] {     1000} Kern   c\n");
}

TEST_F(Region_lists, DumpWithEqualBegins)
{
  // Equal begins: the first of them in storage is printed; once no entry begins above the
  // last one printed, the entry at the current storage position is printed instead. One line
  // per entry either way.
  struct Case
  {
    char const *what;
    std::vector<Span> build; // added with overlap allowed, in this order
    std::string lines;
  };
  // The third region of a build goes in front of the entry with the same begin, as that entry is
  // the first whose end reaches it. In the first case 0x1000 is printed, then the first 0x3000
  // entry; no begin lies above 0x3000 after that, so the third position supplies the last line.
  std::vector<Case> const cases = {
    { "equal begins behind the others", // storage: [0x1000..], [0x3000..0x37ff], [0x3000..0x3fff]
      { { 0x1000, 0x1fff }, { 0x3000, 0x3fff }, { 0x3000, 0x37ff } },
      "    [     1000,      1fff] {     1000} Gap    \n"
      "    [     3000,      37ff] {      800} Gap    \n"
      "    [     3000,      3fff] {     1000} Gap    \n" },
    { "equal begins in front", // storage: [0x1000..0x17ff], [0x1000..0x1fff], [0x3000..]
      { { 0x1000, 0x1fff }, { 0x3000, 0x3fff }, { 0x1000, 0x17ff } },
      "    [     1000,      17ff] {      800} Gap    \n"
      "    [     3000,      3fff] {     1000} Gap    \n"
      "    [     3000,      3fff] {     1000} Gap    \n" },
  };
  for (auto const &k : cases)
    {
      SCOPED_TRACE(k.what);
      init_region_lists(~0ULL);
      for (auto const &s : k.build)
        regions.add(Region(s.begin, s.end), true);
      c.clear();
      regions.dump();
      EXPECT_EQ(c.text(), "Regions of list 'regions'\n" + k.lines);
    }
}

TEST_F(Region_lists, DumpOfAnEmptyList)
{
  Local_list l("RAM");
  // An empty list still prints its heading.
  l.list.dump();
  EXPECT_EQ(c.text(), "Regions of list 'RAM'\n");
}

// --- RAM report and free-RAM search ---------------------------------------------------------

TEST_F(Region_lists, DumpRam)
{
  struct Case
  {
    std::vector<Span> ram;
    bool total;
    std::string expected;
  };
  // Total RAM is the sum of the region sizes in whole megabytes: 2048 + 2048 + 1 = 4097. The 4 kB
  // and 1 kB regions together stay below one megabyte and give 0.
  std::vector<Case> const cases = {
    { { { 0, 0x7fffffff } }, true,
      "  RAM: 0000000000000000 - 000000007fffffff: 2097152kB\n  Total RAM: 2048MB\n" },
    { { { 0, 0x7fffffff } }, false, "  RAM: 0000000000000000 - 000000007fffffff: 2097152kB\n" },
    { { { 0, 0x7fffffff }, { 0x800000000ULL, 0x87fffffffULL }, { 0x900000000ULL, 0x9000fffffULL } },
      true,
      "  RAM: 0000000000000000 - 000000007fffffff: 2097152kB\n"
      "  RAM: 0000000800000000 - 000000087fffffff: 2097152kB\n"
      "  RAM: 0000000900000000 - 00000009000fffff: 1024kB\n"
      "  Total RAM: 4097MB\n" },
    // sizes below a unit are cut off
    { { { 0x1000, 0x1fff }, { 0x3000, 0x33ff } }, true,
      "  RAM: 0000000000001000 - 0000000000001fff: 4kB\n"
      "  RAM: 0000000000003000 - 00000000000033ff: 1kB\n"
      "  Total RAM: 0MB\n" },
    { {}, true, "  Total RAM: 0MB\n" },
  };
  for (auto const &k : cases)
    {
      init_region_lists(~0ULL);
      for (auto const &s : k.ram)
        ram.add(Region(s.begin, s.end, ".ram", Region::Ram));
      c.clear();
      dump_ram(k.total);
      EXPECT_EQ(c.text(), k.expected);
    }
}

TEST_F(Region_lists, FindFreeRam)
{
  unsigned long long const all = ~0ULL;
  struct Case
  {
    char const *what;
    std::vector<Span> ram, occupied;
    unsigned long long size, min, max;
    unsigned align_bits;
    unsigned long long expected;
  };
  // A result of 0 means that nothing was found, and the search starts at 8 even where RAM begins
  // at 0. In the first case 8 rounds up to 0x1000, which is occupied, so 0x2000 is next. In the
  // fourth, the gaps of the first range are 0x3000 bytes each, too small for 0x4000.
  std::vector<Case> const cases = {
    { "the start at 8 rounds up into an occupied page", { { 0, 0x7fffffff } },
      { { 0x1000, 0x1fff } }, 0x1000, 0, all, 12, 0x2000 },
    { "byte alignment starts at 8", { { 0, 0x7fffffff } }, {}, 0x10, 0, all, 0, 8 },
    { "nothing occupied, min inside RAM", { { 0, 0x7fffffff } }, {}, 0x1000, 0x1100001, all, 12,
      0x1101000 },
    { "only the second RAM range can serve it",
      { { 0, 0xffff }, { 0x100000, 0x10ffff } },
      { { 0x0, 0xfff }, { 0x4000, 0x4fff }, { 0x8000, 0x8fff }, { 0xc000, 0xcfff } },
      0x4000, 0, all, 12, 0x100000 },
    { "max below RAM", { { 0x80000000, 0xffffffff } }, {}, 0x1000, 0, 0x1000, 12, 0 },
    { "max equal to the RAM begin", { { 0x80000000, 0xffffffff } }, {}, 0x1000, 0, 0x80000000,
      12, 0 },
    { "the block must end at or below max", { { 0, 0xffff } }, {}, 0x2000, 0, 0x1fff, 12, 0 },
    { "the block may end at max", { { 0, 0xffff } }, {}, 0x1000, 0x1000, 0x1fff, 12, 0x1000 },
    { "min above a RAM range skips it", { { 0, 0xffff }, { 0x100000, 0x1fffff } }, {}, 0x1000,
      0x10000, all, 12, 0x100000 },
    { "too large for any range", { { 0, 0xffff }, { 0x100000, 0x10ffff } }, {}, 0x20000, 0, all,
      12, 0 },
    { "2 MiB alignment", { { 0, 0x7fffffff } }, { { 0x200000, 0x3fffff } }, 0x1000, 0, all, 21,
      0x400000 },
    { "no RAM", {}, {}, 0x1000, 0, all, 12, 0 },
  };
  for (auto const &k : cases)
    {
      SCOPED_TRACE(k.what);
      init_region_lists(~0ULL);
      for (auto const &s : k.ram)
        ram.add(Region(s.begin, s.end, ".ram", Region::Ram));
      for (auto const &s : k.occupied)
        regions.add(Region(s.begin, s.end));
      // max is the last byte the block may use. With size 0x2000 and max 0x1fff, the first aligned
      // start 0x1000 would end at 0x2fff, so the result is 0.
      EXPECT_EQ(find_free_ram(k.size, k.min, k.max, k.align_bits, -1), k.expected);
    }
  // The search prints nothing, even when it fails.
  EXPECT_EQ(c.text(), "");
}

TEST_F(Region_lists, FindFreeRamAsksTheNodeFilter)
{
  ram.add(Region(0, 0xffff));
  ram.add(Region(0x100000, 0x10ffff));
  // Static storage lets the lambda below use the vector without a capture. It also survives a
  // repeated run of the test, hence the clear.
  static std::vector<std::pair<Span, unsigned>> asked;
  asked.clear();
  memory.node_filter = [](Region const &w, unsigned node) {
    asked.push_back({ { w.begin(), w.end() }, node });
    EXPECT_STREQ(w.name(), "ram for modules");
    EXPECT_EQ(w.type(), Region::Gap);
    // Refusing the first window makes the search go on to the next RAM range instead of giving up.
    return w.begin() >= 0x100000;
  };
  EXPECT_EQ(find_free_ram(0x1000, 0, ~0ULL, 12, 1), 0x100000u);
  // This has to be an ASSERT, since the lines below index both elements.
  ASSERT_EQ(asked.size(), 2u);
  // The filter sees the window already narrowed: its begin is 8, not the RAM begin 0.
  EXPECT_EQ(asked[0].first, (Span{ 8, 0xffff }));
  EXPECT_EQ(asked[1].first, (Span{ 0x100000, 0x10ffff }));
  EXPECT_EQ(asked[1].second, 1u);
}

TEST_F(Region_lists, FindFreeRamWindowBelowItsBeginIsAnAssertion)
{
  ram.add(Region(0, 0xffff));
  // Both bounds lie inside the RAM range, so the window would run from 0x5000 down to 0x3000.
  // Building that region trips the constructor's assertion, whereas a max below the RAM range
  // simply yields 0.
  EXPECT_THROW(find_free_ram(0x1000, 0x5000, 0x3000, 12, -1), Rebooted);
  EXPECT_EQ(zq_test::assertion_names(c.text()), assertion(ctor_def, ctor_name, "_begin <= _end"));
}

TEST_F(Region_lists, FindFree)
{
  struct Case
  {
    char const *what;
    std::vector<Span> occupied;
    Span window;
    unsigned long long size;
    unsigned align_bits;
    unsigned long long expected;
  };
  unsigned long long const top = ~0ULL;
  // Alignment of 21 bits means steps of 0x200000: behind the block ending at 0x200fff, 0x201000
  // rounds up to 0x400000. The gap from 0x2000 to 0x27ff holds 0x800 bytes but not 0x1000. In the
  // last two cases rounding up or stepping past ~0ULL wraps, which must count as no space.
  std::vector<Case> const cases = {
    { "align 21 from 0x100000 tries 0x200000 first", {}, { 0x100000, 0x7fffffff }, 0x1000, 21,
      0x200000 },
    { "behind an occupied block, realigned", { { 0x200000, 0x200fff } }, { 0x100000, 0x7fffffff },
      0x1000, 21, 0x400000 },
    { "a gap too small is passed over", { { 0x1000, 0x1fff }, { 0x2800, 0x2fff } },
      { 0x1000, 0xffff }, 0x1000, 0, 0x3000 },
    { "byte granular fit in a gap", { { 0x1000, 0x1fff }, { 0x2800, 0x2fff } },
      { 0x1000, 0xffff }, 0x800, 0, 0x2000 },
    { "fits exactly at the window end", { { 0x1000, 0xefff } }, { 0x1000, 0xffff }, 0x1000, 12,
      0xf000 },
    { "one byte too large", { { 0x1000, 0xefff } }, { 0x1000, 0xffff }, 0x1001, 12, 0 },
    { "entries overlapping each other",
      { { 0x4000, 0x4fff }, { 0x1000, 0x5fff } }, { 0x1000, 0xffff }, 0x1000, 12, 0x6000 },
    { "rounding up past the top of the address space", {}, { top - 0x10, top }, 0x1, 12, 0 },
    { "occupied up to the top of the address space", { { 0xfffffffffff00000ULL, top } },
      { 0xfffffffffff00000ULL, top }, 0x1000, 12, 0 },
  };
  for (auto const &k : cases)
    {
      SCOPED_TRACE(k.what);
      init_region_lists(~0ULL);
      // Plain add would cut a region ending at ~0ULL by its last byte. The variant without limit
      // check keeps it, so the case really occupies the top of the address space.
      for (auto const &s : k.occupied)
        regions.add_nolimitcheck(Region(s.begin, s.end), true);
      EXPECT_EQ(regions.find_free(Region(k.window.begin, k.window.end), k.size, k.align_bits),
                k.expected);
    }
}

TEST_F(Region_lists, FindFreeAssertions)
{
  // The size is checked when the search forms its first candidate with start_size, so a size of 0
  // is fatal and is not reported as no space.
  EXPECT_THROW(regions.find_free(Region(0x1000, 0xffff), 0, 12), Rebooted);
  EXPECT_EQ(zq_test::assertion_names(c.text()), assertion(start_size_def, start_size_name, "size > 0"));
  c.clear();
  // The candidate's end, 0xfffffffffffff000 + 0x2000 - 1, wraps to 0xfff below its begin and trips
  // the constructor. A block that is too large but does not wrap gives 0 instead.
  EXPECT_THROW(regions.find_free(Region(0xfffffffffffff000ULL, ~0ULL), 0x2000, 12), Rebooted);
  EXPECT_EQ(zq_test::assertion_names(c.text()), assertion(ctor_def, ctor_name, "_begin <= _end"));
}
