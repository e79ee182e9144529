// Module relocation: the sorter, move_modules, move_module and the merged module region.

#include <gtest/gtest.h>

#include <algorithm>

#include "bm_payload.h"
#include "boot_modules.h"
#include "harness.h"
#include "region.h"

using namespace bm_test;
using zq_test::Rebooted;

namespace {

// Each case builds a module image in test memory, runs one Boot_modules operation and compares the
// captured console text with the exact lines expected; most also check module starts, copied bytes
// or the region list. The fixture's setup leaves the modules at the builder's addresses with their
// regions reserved, so a move begins from a known layout. The regions, ram and module_sorter
// objects are shared with the code under test, so the steps of setup must keep their order. The
// closing test drives a Module_sorter alone, over a stub that supplies start addresses and no
// module data.
struct ModuleRelocation : ::testing::Test
{
  zq_test::Console_capture c;
  Module_memory m;
  Boot_modules_image_mode mods;
  Image_builder b;

  // Directory written, located and reserved, as the startup sequence leaves it.
  Layout setup(bool reserve = true)
  {
    Layout l = b.write();
    init_modules_infos();
    if (reserve)
      mods.reserve();
    // Start-up output is dropped here, so the expected texts can begin with the first line the
    // tested call prints.
    c.clear();
    return l;
  }
};

std::string fmt(char const *format, auto... args)
{
  // snprintf cuts a result at 255 characters, so long expectations are joined from several calls
  // rather than formatted in one.
  char buf[256];
  std::snprintf(buf, sizeof(buf), format, args...);
  return buf;
}

// Both ranges are printed with their last byte, and the size in decimal: 0x1000 bytes from 0x5000
// to 0x8000 give "{ 5000-5fff } -> { 8000-8fff } [4096]".
std::string moving_line(unsigned index, uint64_t src, uint64_t dest, uint64_t size)
{
  return fmt("  moving module %02d { %lx-%lx } -> { %lx-%lx } [%ld]\n", index, src,
             src + size - 1, dest, dest + size - 1, size);
}

// end is the region's last byte, hence the + 1 in the size. The caller pads type to the width of
// the list's column, as in "Ram   ".
std::string region_line(uint64_t begin, uint64_t end, char const *type, char const *name)
{
  return fmt("    [%9lx, %9lx] {%9lx} %s %s\n", begin, end, end - begin + 1, type, name);
}

// Whether the module's bytes at addr are those the builder wrote for module index.
::testing::AssertionResult holds_module(uint64_t addr, unsigned index, uint64_t size)
{
  // The expected byte depends on the module index as well as the offset, so a copy taken from the
  // wrong module is told apart from the right one. The first differing byte ends the comparison.
  for (uint64_t o = 0; o < size; ++o)
    if (reinterpret_cast<uint8_t const *>(addr)[o] != pattern(index, o))
      return ::testing::AssertionFailure() << "byte " << o << " of module " << index;
  return ::testing::AssertionSuccess();
}

// Returns copies in list order. The list is kept by address, so entry i belongs to the i-th lowest
// module, which the index-based checks below depend on.
std::vector<Region> module_regions()
{
  std::vector<Region> v;
  for (Region const *r = regions.begin(); r < regions.end(); ++r)
    if (r->name() == mod_region_name)
      v.push_back(*r);
  return v;
}

// For the cases that place module data themselves (at Mem_base + 0x200000 and above): an
// image start below them, above the areas the modules move to.
constexpr uint64_t Image_below_x = Mem_base + 0x180000;

} // namespace

TEST_F(ModuleRelocation, ModulesMoveDownInAscendingOrder)
{
  b.add(Kernel, "ostrel", 0x1000).add(Mempgr, "mempgr", 0x6090).add(Roottask, "rt", 0x2000);
  Layout l = setup();
  uint64_t const area = Mem_base + 0x100000;
  // A non-zero filling makes the padding visible: zeros behind a module can only come from the
  // move, and a surviving 0xee shows that a byte was not written.
  std::memset(reinterpret_cast<void *>(area), 0xee, 0x20000);

  mods.move_modules(area);

  // Every module starts on a page boundary. 0x6090 bytes take a slot of 0x7000, so the third
  // module begins at 0x1000 + 0x7000 = 0x8000.
  uint64_t const dest[] = { area, area + 0x1000, area + 0x8000 };
  std::string expected = fmt("  Moving up to 3 modules behind %lx\n", area);
  for (unsigned i = 0; i < 3; ++i)
    expected += moving_line(i, l.data[i], dest[i], b.mods[i].size);
  EXPECT_EQ(c.text(), expected);

  for (unsigned i = 0; i < 3; ++i)
    {
      SCOPED_TRACE(i);
      EXPECT_TRUE(holds_module(dest[i], i, b.mods[i].size));
      EXPECT_EQ(mods.module(i).start, dest[i]);
      // A module's end is exclusive and keeps the exact size, without the padding; the end of its
      // region, checked below, is the last byte and therefore one less.
      EXPECT_EQ(mods.module(i).end, dest[i] + b.mods[i].size);
    }
  // 0x6090 bytes: 0xf70 zero bytes complete the page; 0x2000 bytes: nothing behind
  auto const *p = reinterpret_cast<uint8_t const *>(dest[1]);
  EXPECT_EQ(std::count(p + 0x6090, p + 0x7000, 0), 0xf70);
  EXPECT_EQ(reinterpret_cast<uint8_t const *>(dest[2])[0x2000], 0xee);

  // the stored copies' regions are gone; each moved module has its own
  std::vector<Region> const r = module_regions();
  ASSERT_EQ(r.size(), 3u);
  for (unsigned i = 0; i < 3; ++i)
    {
      EXPECT_EQ(r[i].begin(), dest[i]);
      EXPECT_EQ(r[i].end(), dest[i] + b.mods[i].size - 1);
      EXPECT_EQ(r[i].type(), Region::Root);
      EXPECT_EQ(r[i].sub_type(), 0);
      EXPECT_FALSE(r[i].map_flag());
    }
}

TEST_F(ModuleRelocation, ModulesMoveUpHighestFirst)
{
  // back to back, each moving up into its neighbour's place
  b.add(Kernel, "ostrel", 0x1800).add(Mempgr, "mempgr", 0x3000).add(Roottask, "rt", 0x800);
  Layout l = setup();
  // These distances are what makes the case meaningful: with gaps between the modules, no target
  // would reach a neighbour's source and the order of moves would not matter.
  ASSERT_EQ(l.data[1], l.data[0] + 0x2000);
  ASSERT_EQ(l.data[2], l.data[1] + 0x3000);
  // One page up, module 0 would cover data[0] + 0x1000 to + 0x27ff and destroy the first 0x800
  // bytes of module 1, which starts at + 0x2000. Module 1 would likewise run over module 2 at +
  // 0x5000. Moving the highest first vacates each target in time.
  uint64_t const area = l.data[0] + 0x1000;

  mods.move_modules(area);

  uint64_t const dest[] = { area, area + 0x2000, area + 0x5000 };
  std::string expected = fmt("  Moving up to 3 modules behind %lx\n", area);
  // The test compares before it decrements, so the unsigned index runs 2, 1, 0 and stops without
  // wrapping into the body.
  for (unsigned i = 3; i-- > 0;)
    expected += moving_line(i, l.data[i], dest[i], b.mods[i].size);
  EXPECT_EQ(c.text(), expected);
  for (unsigned i = 0; i < 3; ++i)
    EXPECT_TRUE(holds_module(dest[i], i, b.mods[i].size));
}

TEST_F(ModuleRelocation, ModulesInPlaceAreNeitherCopiedNorPrinted)
{
  uint64_t const x = Mem_base + 0x200000;
  b.add(Kernel, "ostrel", 0x1000).add(Mempgr, "mempgr", 0x800).add(Roottask, "rt", 0x1000);
  b.image = Image_below_x; // the data placed below lie inside the image
  // Modules 0 and 1 already sit in their slots, as 0x800 bytes still take a whole page. The slot
  // of module 2 is x + 0x2000, so it alone has to move.
  b.data_at = { { 0, x }, { 1, x + 0x1000 }, { 2, x + 0x5000 } };
  Layout l = setup();
  // Module 1 ends at x + 0x1800; this marks the first byte behind it, which padding would clear.
  reinterpret_cast<uint8_t *>(x)[0x1800] = 0xee;

  mods.move_modules(x);

  EXPECT_EQ(c.text(), fmt("  Moving up to 3 modules behind %lx\n", x)
                        + moving_line(2, l.data[2], x + 0x2000, 0x1000));
  EXPECT_EQ(mods.module(0).start, x);
  EXPECT_EQ(mods.module(1).start, x + 0x1000);
  EXPECT_EQ(mods.module(2).start, x + 0x2000);
  // a module left in place is not padded either
  EXPECT_EQ(reinterpret_cast<uint8_t const *>(x)[0x1800], 0xee);
  EXPECT_TRUE(holds_module(x + 0x2000, 2, 0x1000));
  // Modules that stay in place still have a region each, just like the moved one.
  EXPECT_EQ(module_regions().size(), 3u);
}

TEST_F(ModuleRelocation, ModuleInPlaceBeforeModulesMovingUp)
{
  // Data not on page boundaries (the format allows it): the first module stays, the two
  // behind it move up into page slots, the highest first; moved from the bottom, module 1
  // would overwrite module 2 before it is moved.
  uint64_t const x = Mem_base + 0x200000;
  b.add(Kernel, "ostrel", 0x100).add(Mempgr, "mempgr", 0x2000).add(Roottask, "rt", 0x100);
  b.image = Image_below_x; // the data placed below lie inside the image
  b.data_at = { { 0, x }, { 1, x + 0x100 }, { 2, x + 0x2100 } };
  setup();

  mods.move_modules(x);

  EXPECT_EQ(c.text(), fmt("  Moving up to 3 modules behind %lx\n", x)
                        + moving_line(2, x + 0x2100, x + 0x3000, 0x100)
                        + moving_line(1, x + 0x100, x + 0x1000, 0x2000));
  EXPECT_TRUE(holds_module(x, 0, 0x100));
  // Source and target of this module share 0x1100 bytes, from x + 0x1000 to x + 0x20ff, so the
  // copy has to cope with a target that overlaps its source from above.
  EXPECT_TRUE(holds_module(x + 0x1000, 1, 0x2000));
  EXPECT_TRUE(holds_module(x + 0x3000, 2, 0x100));
}

TEST_F(ModuleRelocation, UpAndDownInOneMove)
{
  // one module below the area moves up, one above it moves down over its own bytes
  uint64_t const x = Mem_base + 0x200000;
  b.add(Kernel, "ostrel", 0x1000).add(Roottask, "rt", 0x4000).add(0, "lib", 0x3000);
  b.image = Image_below_x; // the data placed below lie inside the image
  b.data_at = { { 0, x }, { 1, x + 0x3000 }, { 2, x + 0x8000 } };
  setup();

  mods.move_modules(x + 0x1000);

  // Downward moves run lowest first: module 2's target begins at x + 0x6000, while module 1's
  // source reaches to x + 0x6fff, so module 1 must be gone before module 2 arrives.
  EXPECT_EQ(c.text(), fmt("  Moving up to 3 modules behind %lx\n", x + 0x1000)
                        + moving_line(0, x, x + 0x1000, 0x1000)
                        + moving_line(1, x + 0x3000, x + 0x2000, 0x4000)
                        + moving_line(2, x + 0x8000, x + 0x6000, 0x3000));
  EXPECT_TRUE(holds_module(x + 0x1000, 0, 0x1000));
  EXPECT_TRUE(holds_module(x + 0x2000, 1, 0x4000));
  EXPECT_TRUE(holds_module(x + 0x6000, 2, 0x3000));
}

TEST_F(ModuleRelocation, EqualStartsKeepIndexOrder)
{
  uint64_t const x = Mem_base + 0x400000;
  b.add(Kernel, "ostrel", 0x1000).add(Mempgr, "alias", 0x1000).add(Roottask, "rt", 0x1000);
  b.image = Image_below_x; // the data placed below lie inside the image
  // Module 2 has the lowest start and takes the first slot despite its index; modules 0 and 1 tie
  // and follow in index order.
  b.data_at = { { 0, x + 0x10000 }, { 1, x + 0x10000 }, { 2, x + 0x8000 } };
  setup(false); // the shared data cannot be reserved twice
  uint64_t const area = Mem_base + 0x100000;

  mods.move_modules(area);

  EXPECT_EQ(c.text(), fmt("  Moving up to 3 modules behind %lx\n", area)
                        + moving_line(2, x + 0x8000, area, 0x1000)
                        + moving_line(0, x + 0x10000, area + 0x1000, 0x1000)
                        + moving_line(1, x + 0x10000, area + 0x2000, 0x1000));
  // the builder wrote the alias's pattern over the shared data
  EXPECT_TRUE(holds_module(area + 0x1000, 1, 0x1000));
  // The shared data serve as source twice and end up as two separate copies, each in its own slot.
  EXPECT_TRUE(holds_module(area + 0x2000, 1, 0x1000));
}

TEST_F(ModuleRelocation, AreaKeepsClearOfOccupiedMemory)
{
  b.add(Kernel, "ostrel", 0x1000).add(Roottask, "rt", 0x1000);
  Layout l = setup();
  uint64_t const area = Mem_base + 0x100000;
  regions.add(Region(area, area + 0x1fff, "rt", Region::Root, 7, true), false);
  // The hole left between the two regions, area + 0x2000 to + 0x2fff, would hold one module, but
  // the pair needs 0x2000 contiguous bytes. Both therefore go behind the second region, to area +
  // 0x4000.
  regions.add(Region(area + 0x3000, area + 0x3fff, "ostrel", Region::Kern, 0, false), false);

  mods.move_modules(area);

  EXPECT_EQ(c.text(), fmt("  Moving up to 2 modules behind %lx\n", area)
                        + moving_line(0, l.data[0], area + 0x4000, 0x1000)
                        + moving_line(1, l.data[1], area + 0x5000, 0x1000));
}

TEST_F(ModuleRelocation, OneMergedModuleRegion)
{
  b.add(Kernel, "ostrel", 0x1000).add(Mempgr, "mempgr", 0x6090).add(Roottask, "rt", 0x2fff);
  b.add(Plain, "lib", 0x10);
  Layout l = setup();
  uint64_t const area = Mem_base + 0x100000;

  mods.move_modules(area);
  mods.merge_module_regions();

  std::vector<Region> const r = module_regions();
  ASSERT_EQ(r.size(), 1u);
  // the slots: 0x1000, 0x7000, 0x3000, then the last module's 0x10 bytes
  EXPECT_EQ(r[0].begin(), area);
  // The merged region spans the padding between modules but ends on the last module's final byte,
  // area + 0xb00f, not on the page's end.
  EXPECT_EQ(r[0].end(), area + 0xb000 + 0x10 - 1);
  EXPECT_EQ(r[0].type(), Region::Root);
  // Merging changes the sub-type as well: the separate regions carried 0 after a move.
  EXPECT_EQ(r[0].sub_type(), 7);
  EXPECT_FALSE(r[0].map_flag());
  // the directory's own region stays
  ASSERT_EQ(regions.count(), 2u);
  EXPECT_EQ(regions.begin()[1].begin(), l.header);
}

TEST_F(ModuleRelocation, NoRoomForTheModules)
{
  b.add(Kernel, "ostrel", 0x1000);
  Layout l = setup();
  // This is the first address behind RAM, so not even a single page can be found from here on.
  uint64_t const above = Mem_base + Mem_size;

  EXPECT_THROW(mods.move_modules(above), Rebooted);

  EXPECT_TRUE(stop_record.exited);
  EXPECT_EQ(stop_record.exit_code, 5);
  // the stop's message without the lists dumped behind it
  EXPECT_EQ(std::string(stop_record.message), fmt("fatal: could not find free RAM region for modules\n"
                                                  "       need %lx bytes above %lx\n", 0x1000ul, above));
  // The dumped list 'regions' shows the directory alone: the module's own region, reserved in
  // setup, has been removed by the time the search for free memory fails.
  EXPECT_EQ(c.text(), fmt("  Moving up to 1 modules behind %lx\n", above)
                        + fmt("fatal: could not find free RAM region for modules\n"
                              "       need %lx bytes above %lx\n", 0x1000ul, above)
                        + "Regions of list 'RAM'\n"
                        + region_line(Mem_base, Mem_base + Mem_size - 1, "Ram   ", "ram")
                        + "Regions of list 'regions'\n"
                        + region_line(l.header, l.strings_end - 1, "Boot  ", "modinfo")
                        + prompt);
}

TEST_F(ModuleRelocation, TargetOutsideRam)
{
  b.add(Kernel, "ostrel", 0x1000);
  Layout l = setup();
  uint64_t const outside = Mem_base + Mem_size;

  EXPECT_THROW(mods.move_module(0, outside), Rebooted);

  // The line announcing the move comes before the target is checked, so it appears even though
  // nothing is copied.
  EXPECT_EQ(c.text(), moving_line(0, l.data[0], outside, 0x1000)
                        + panic_text("Panic: Would move outside of RAM"));
  // A refused move leaves the module's recorded start as it was.
  EXPECT_EQ(mods.module(0).start, l.data[0]);
}

TEST_F(ModuleRelocation, TargetInOccupiedMemory)
{
  b.add(Kernel, "ostrel", 0x1000);
  Layout l = setup();
  uint64_t const dest = Mem_base + 0x100000;
  // The region begins a page before the target and ends a page behind it, so the overlap must be
  // found although neither of its borders falls inside the target.
  regions.add(Region(dest - 0x1000, dest + 0x1fff, "sigma0", Region::Mempgr, 0, true), false);
  c.clear();

  EXPECT_THROW(mods.move_module(0, dest), Rebooted);

  // The module's own region is still listed here, unlike after move_modules, because move_module
  // was called directly and stopped at the overlap.
  EXPECT_EQ(c.text(), moving_line(0, l.data[0], dest, 0x1000)
                        + fmt("ERROR: module target [%p-%p) overlaps\n",
                              reinterpret_cast<void *>(dest),
                              reinterpret_cast<void *>(dest + 0xfff))
                        + region_line(dest - 0x1000, dest + 0x1fff, "Mempgr", "sigma0")
                        + "Regions of list 'regions'\n"
                        + region_line(dest - 0x1000, dest + 0x1fff, "Mempgr", "sigma0")
                        + region_line(l.header, l.strings_end - 1, "Boot  ", "modinfo")
                        + region_line(l.data[0], l.data[0] + 0xfff, "Boot  ", "Module")
                        + panic_text("cannot move module"));
  EXPECT_TRUE(holds_module(l.data[0], 0, 0x1000));
}

TEST_F(ModuleRelocation, SorterHoldsAtMost256Modules)
{
  // 256 is the largest count that fits, 257 the smallest that does not.
  for (unsigned n : { 256u, 257u })
    {
      SCOPED_TRACE(n);
      Image_builder d;
      for (unsigned i = 0; i < n; ++i)
        d.add(i ? Plain : Kernel, "m" + std::to_string(i), 0x10);
      d.write();
      init_modules_infos();
      // The lists are set up anew for each count; otherwise the regions of the 256 moved modules
      // would still be there when the second round reserves its own.
      init_region_lists(~0ULL);
      ram.add(Region(Mem_base, Mem_base + Mem_size - 1, ".ram", Region::Ram));
      mods.reserve();
      c.clear();
      uint64_t const area = Mem_base + 0x100000;
      std::string const header = fmt("  Moving up to %d modules behind %lx\n", n, area);
      if (n == 257)
        {
          EXPECT_THROW(mods.move_modules(area), Rebooted);
          // No moving line follows the header: the sorter overflows before the first module is
          // touched.
          EXPECT_EQ(c.text(), header + panic_text("too much modules for module sorter"));
          continue;
        }
      mods.move_modules(area);
      EXPECT_EQ(c.text().substr(0, header.size()), header);
      EXPECT_EQ(module_sorter.count(), 256u);
      // Each 0x10-byte module occupies a page of its own, so the last one lies 255 pages behind
      // the area's start.
      EXPECT_EQ(mods.module(255).start, area + 255 * 0x1000);
    }
}

TEST_F(ModuleRelocation, EveryMoveSortsAfresh)
{
  b.add(Kernel, "ostrel", 0x1000).add(Roottask, "rt", 0x1000);
  setup();
  mods.move_modules(Mem_base + 0x100000);
  // The second move takes its sources from where the first one left the modules. The sorter must
  // be emptied in between, or its count would be 4 instead of 2.
  mods.move_modules(Mem_base + 0x300000);

  EXPECT_EQ(module_sorter.count(), 2u);
  EXPECT_EQ(mods.module(0).start, Mem_base + 0x300000);
  EXPECT_EQ(mods.module(1).start, Mem_base + 0x301000);
  EXPECT_TRUE(holds_module(Mem_base + 0x301000, 1, 0x1000));
}

TEST_F(ModuleRelocation, NothingToMove)
{
  setup();
  mods.move_modules(Mem_base);
  // With no modules the header is still printed, and the call returns without stopping the boot.
  EXPECT_EQ(c.text(), fmt("  Moving up to 0 modules behind %lx\n", Mem_base));
  EXPECT_TRUE(module_regions().empty());
}

namespace {

// Modules at given start addresses, counting the look-ups the sorter makes.
struct Starts_only : Boot_modules
{
  std::vector<unsigned long> starts;
  // mutable because module() is const and still has to count its calls.
  mutable unsigned lookups = 0;

  void reserve() override {}
  Module module(unsigned index, bool) const override
  {
    ++lookups;
    return { starts[index], starts[index] + 1, "m", nullptr };
  }
  unsigned num_modules() const override { return unsigned(starts.size()); }
  zqutil_zqmod_info *construct_mbi(unsigned long, Internal_module_list const &) override { return nullptr; }
  void move_module(unsigned, unsigned long) override {}
  int find_module(unsigned, unsigned) const override { return -1; }
};

}

// The order is by start address, modules of one start in index order (a stable sort is the
// oracle); a directory already in address order costs one comparison per module.
TEST(ModuleSorter, OrderAndLookups)
{
  struct Case
  {
    char const *what;
    std::vector<unsigned long> starts;
    unsigned max_lookups;  // 0: not bounded here
  };
  std::vector<unsigned long> ascending(256), descending(256), ties(256);
  for (unsigned i = 0; i < 256; ++i)
    {
      ascending[i] = 0x1000 * (i + 1);
      descending[i] = 0x1000 * (256 - i);
      // Four neighbouring indices share a start: 0 to 3 get 0x1000, 4 to 7 get 0x2000, and so on
      // up to 0x40000.
      ties[i] = 0x1000 * (1 + i / 4);
    }
  // The bound 2 * n - 1 allows two look-ups for each insertion, the new module and one already
  // sorted, less one for the first, which has nothing to be compared with: 511 for 256 modules.
  Case const cases[] = {
    { "one", { 0x5000 }, 1 },
    { "ascending", ascending, 2 * 256 - 1 },
    { "ascending in groups of equal starts", ties, 2 * 256 - 1 },
    { "all equal", std::vector<unsigned long>(64, 0x8000), 2 * 64 - 1 },
    { "descending", descending, 0 },
    { "mixed with ties", { 0x9000, 0x3000, 0x9000, 0x1000, 0x3000, 0xa000, 0x1000, 0x9000 }, 0 },
  };
  for (Case const &k : cases)
    {
      SCOPED_TRACE(k.what);
      Starts_only mods;
      mods.starts = k.starts;
      Module_sorter sorter;
      // Inserting in index order gives ties a defined order: a later index with an equal start has
      // to go behind the earlier ones.
      for (unsigned i = 0; i < k.starts.size(); ++i)
        sorter.insert(mods, i);
      std::vector<uint16_t> expected(k.starts.size());
      for (unsigned i = 0; i < expected.size(); ++i)
        expected[i] = uint16_t(i);
      // The indices are sorted by the start they refer to. The mixed case gives 3, 6, 1, 4, 0, 2,
      // 7, 5: both 0x1000 entries, both 0x3000, the three 0x9000, then 0xa000.
      std::stable_sort(expected.begin(), expected.end(),
                       [&](uint16_t a, uint16_t b) { return k.starts[a] < k.starts[b]; });
      EXPECT_EQ(std::vector<uint16_t>(sorter.begin(), sorter.end()), expected);
      if (k.max_lookups)
        EXPECT_LE(mods.lookups, k.max_lookups);
    }
}
