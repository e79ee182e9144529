// The kernel info page: segment lookup, the KIP search per node and by magic word, and the
// KIP's initialisation with memory descriptors, entries and the platform name.

#include <gtest/gtest.h>

#include <cstdio>

#include "elf.h"
#include "elf_builder.h"
#include "fakes.h"
#include "ARCH-arm64/cpu.h"
#include "init_kip.h"
#include "phys_mem.h"
#include "region.h"
#include "startup_kernel_options.h"

using namespace elf_test;
using zq_test::Rebooted;

namespace {

// Formats an address as bare lowercase hex digits, without 0x or padding, the form in which
// init_kip's messages about misplaced descriptors print addresses: 0x40001400 becomes 40001400.
std::string hex(uint64_t a)
{
  char b[32];
  snprintf(b, sizeof b, "%lx", static_cast<unsigned long>(a));
  return b;
}

std::string hex_ptr(uint64_t a)
{
  char b[32];
  snprintf(b, sizeof b, "%p", reinterpret_cast<void *>(a));
  return b;
}

// --- segment lookup and KIP search ----------------------------------------------------------

constexpr uint64_t Map_size = 0x10000;
constexpr uint64_t File_addr = Mem_base + 0x8000;   // the kernel's ELF file

// Tests find_segment and find_kip on a small ELF file built in mapped memory. kernel() places the
// file, loaded_kernel() registers the kernel's region and nodes() marks pages; tests convert
// addresses with phys_ptr and phys_addr instead of using the numbers as host pointers.
class Kip_search : public ::testing::Test
{
protected:
  zq_test::Console_capture c;
  zq_test::Mapped_memory mem{ Mem_base, Map_size, zq_test::Mapped_memory::Anywhere };

  void SetUp() override { init_region_lists(~0ULL); }

  // A kernel whose program headers carry the given segments behind one loadable segment.
  Module kernel(std::vector<Phdr> extra)
  {
    Elf_builder b;
    // As an ELF64 program header this reads: physical address Mem_base, file size 0, memory size
    // 0x8000. The segment claims memory without adding bytes to the file, and ends where the file
    // itself is placed.
    b.phdrs = { { Pt_load, Pf_r | Pf_x, 0, 0, Mem_base, 0, 0x8000, 0x1000 } };
    b.phdrs.insert(b.phdrs.end(), extra.begin(), extra.end());
    return place(b.build(), File_addr, "kernel");
  }

  // The kernel as load_module leaves it: its memory (here all of the mapped memory) a Kern
  // region, inside which the KIP segment must lie.
  static void loaded_kernel()
  { regions.add(Region(Mem_base, Mem_base + Map_size - 1, "kernel", Region::Kern), false); }

  // Marks the pages from addr on with node numbers (0xff: none).
  void nodes(uint64_t addr, std::vector<uint8_t> const &n)
  {
    // find_kip looks for a page's node number at offset 0x19. Pages past n.size() keep their old
    // byte, so callers fill the area with 0xff first.
    for (size_t i = 0; i < n.size(); ++i)
      *phys_ptr<uint8_t>(addr + i * 0x1000 + 0x19) = n[i];
  }
};

TEST_F(Kip_search, FindSegmentTakesTheFirstOfItsKind)
{
  Module k = kernel({ { Pt_kopts, Pf_r, 0, 0, 0x40005000, 0, 0x180, 8 },
                      { Pt_kip, Pf_r, 0, 0, 0x40001000, 0, 0x3000, 0x1000 },
                      { Pt_kip, Pf_r, 0, 0, 0x40006000, 0, 0x1000, 0x1000 } });
  struct Case { unsigned kind; Elf_segment seg; } const cases[] = {
    { Seg_kip, { true, 0x40001000, 0x3000 } },
    { Seg_kernel_options, { true, 0x40005000, 0x180 } },
    { Seg_dynamic, { false, 0, 0 } },
  };
  for (auto const &k2 : cases)
    {
      SCOPED_TRACE(k2.kind);
      Elf_segment s = find_segment(k, k2.kind);
      EXPECT_EQ(s.found, k2.seg.found);
      EXPECT_EQ(s.paddr, k2.seg.paddr);
      EXPECT_EQ(s.memsz, k2.seg.memsz);
    }
  EXPECT_EQ(c.text(), "");
}

// With a KIP segment present, find_kip steps through it page by page and compares node numbers. A
// node that isn't there gives a silent null result, unlike the search by magic word, where failure
// ends in a reboot.
TEST_F(Kip_search, ViaTheKipSegment)
{
  constexpr uint64_t Seg = Mem_base + 0x1000;
  struct Case
  {
    char const *name;
    // Page i is a candidate when i * 0x1000 + 0x2f8 bytes fit into memsz, 0x2f8 being the size of
    // a KIP. With 0x12f8 page 1 just fits; with 0x12f7 it is one byte short and its matching node
    // number must be ignored.
    uint64_t memsz;
    std::vector<uint8_t> pages;   // node numbers of the segment's pages
    // Wider than the byte stored in the page. Asking for 0x107 while the page holds 7 must fail,
    // so the request may not be cut to its low byte before the comparison.
    unsigned node;
    int found;                    // page index, -1 for none
  };
  Case const cases[] = {
    { "three nodes, third", 0x3000, { 0, 1, 2 }, 2, 2 },
    { "three nodes, first", 0x3000, { 0, 1, 2 }, 0, 0 },
    { "three nodes, absent", 0x3000, { 0, 1, 2 }, 3, -1 },
    { "smaller than a KIP", 0x2f7, { 0 }, 0, -1 },
    { "exactly a KIP", 0x2f8, { 0 }, 0, 0 },
    { "second page holds a KIP", 0x12f8, { 0, 1 }, 1, 1 },
    { "second page too short", 0x12f7, { 0, 1 }, 1, -1 },
    { "node numbers compared as bytes", 0x1000, { 0x7 }, 0x107, -1 },
  };
  loaded_kernel();
  for (auto const &k : cases)
    {
      SCOPED_TRACE(k.name);
      // Also wipes pages that the case doesn't mark; the 1 and 2 left by { 0, 1, 2 } would
      // otherwise still be there for a later, shorter case.
      memset(phys_ptr(Seg), 0xff, 0x4000);
      nodes(Seg, k.pages);
      c.clear();
      Module m = kernel({ { Pt_kip, Pf_r | Pf_w, 0, 0, Seg, 0, k.memsz, 0x1000 } });
      zq_kernel_info_t *kip = find_kip(m, 0, k.node);
      if (k.found < 0)
        {
          EXPECT_EQ(kip, nullptr);
          EXPECT_EQ(c.text(), "");
        }
      else
        {
          uint64_t a = Seg + 0x1000 * k.found;
          EXPECT_EQ(phys_addr(kip), a);
          EXPECT_EQ(c.text(), "  found node " + std::to_string(k.node)
                              + " kernel info page (via ELF) at " + hex_ptr(a) + "\n");
        }
    }
}

TEST_F(Kip_search, KipSegmentOfARelocatedKernelAndAtTheEndOfMemory)
{
  // Linked far away; the offset moves it into memory. The segment's last page is cut short
  // at the end of the mapped memory: the search must not read past it.
  uint64_t const seg = Mem_base + Map_size - 0x2000;
  // The unsigned subtraction wraps and the cast makes it negative: 0x4000e000 - 0x4e000000 is
  // -0xdff2000. Added to the linked address, it leads back to seg.
  long const offset = static_cast<long>(seg - 0x4e000000);
  loaded_kernel();
  memset(phys_ptr(seg), 0xff, 0x2000);
  nodes(seg, { 4, 5 });
  Module m = kernel({ { Pt_kip, Pf_r, 0, 0, 0x4e000000, 0, 0x1300, 0x1000 } });
  EXPECT_EQ(phys_addr(find_kip(m, offset, 5)), seg + 0x1000);
  // Node 6 is on neither page, so this call has to go through the whole segment and would be the
  // one to step past the mapping.
  EXPECT_EQ(find_kip(m, offset, 6), nullptr);
}

// Without a KIP segment, find_kip falls back to looking for a 32-bit word at the page starts of
// Kern regions.
TEST_F(Kip_search, ByMagicWordInTheKernelsRegions)
{
  auto magic = [](uint64_t a) { *phys_ptr<uint32_t>(a) = 0x4be6715a; };
  struct Case
  {
    char const *name;
    std::vector<Region> regions;
    std::vector<uint64_t> magics;
    uint64_t found;                // 0: the search fails
  };
  // Offsets from Mem_base: a region starting at 0x800 is first examined at 0x1000, so the word in
  // page 0 is missed and the one at 0x2000 found. A region whose last byte is 0x1001 holds just
  // two bytes of a word at 0x1000, so that word doesn't count.
  Case const cases[] = {
    { "second Kern page", { Region(Mem_base, Mem_base + 0x2fff, "kernel", Region::Kern) },
      { Mem_base + 0x1000 }, Mem_base + 0x1000 },
    { "unaligned region start is rounded up",
      { Region(Mem_base + 0x800, Mem_base + 0x2fff, "kernel", Region::Kern) },
      { Mem_base, Mem_base + 0x2000 }, Mem_base + 0x2000 },
    { "only Kern regions are searched",
      { Region(Mem_base, Mem_base + 0xfff, "roottask", Region::Root, 7),
        Region(Mem_base + 0x1000, Mem_base + 0x1fff, "kernel", Region::Kern),
        Region(Mem_base + 0x2000, Mem_base + 0x3fff, "kernel", Region::Kern) },
      { Mem_base, Mem_base + 0x3000 }, Mem_base + 0x3000 },
    { "magic word not on a page boundary",
      { Region(Mem_base, Mem_base + 0x2fff, "kernel", Region::Kern) },
      { Mem_base + 0x1004 }, 0 },
    { "magic word crossing the region's end",
      { Region(Mem_base, Mem_base + 0x1001, "kernel", Region::Kern) },
      { Mem_base + 0x1000 }, 0 },
    { "no Kern region", { Region(Mem_base, Mem_base + 0x2fff, "x", Region::Boot) },
      { Mem_base }, 0 },
  };
  Module m = kernel({});
  for (auto const &k : cases)
    {
      SCOPED_TRACE(k.name);
      // Starts from empty region lists, since the regions of successive cases cover the same
      // addresses and would collide.
      SetUp();
      memset(phys_ptr(Mem_base), 0, 0x4000);
      for (Region const &r : k.regions)
        regions.add(r, false);
      for (uint64_t a : k.magics)
        magic(a);
      c.clear();
      if (k.found)
        {
          EXPECT_EQ(phys_addr(find_kip(m, 0, 0)), k.found);
          char line[64];
          snprintf(line, sizeof line, "  found kernel info page at %lx\n",
                   static_cast<unsigned long>(k.found));
          EXPECT_EQ(c.text(), line);
        }
      else
        {
          // A fatal error prints its message and the key prompt, then reboots, which reaches the
          // test as the Rebooted exception; the captured text therefore ends with Prompt.
          EXPECT_THROW(find_kip(m, 0, 0), Rebooted);
          EXPECT_EQ(c.text(),
                    "could not find kernel info page, maybe your kernel is too old\n" + Prompt);
        }
    }
}

// --- KIP initialisation ---------------------------------------------------------------------

constexpr uint64_t Kip_addr = Mem_base + 0x1000;

// Runs init_kip on a KIP filled with a known byte, so that both what is written and what is left
// alone can be checked. The global region list says where the loaded kernel lies, while ram_list
// and reg_list are the input that becomes descriptors; the region added by loaded_kernel() thus
// doesn't show up among them.
class Kip_init : public ::testing::Test
{
protected:
  zq_test::Console_capture c;
  zq_test::Mapped_memory mem{ Mem_base, Map_size, zq_test::Mapped_memory::Anywhere };
  Region ram_store[32], reg_store[300];
  Region_list ram_list, reg_list;
  boot_info_t boot{ 0x40200000, 0x401000, 0x1234567890 };
  // A bare number outside the mapped memory: init_kip has to record it in mbi_address, not read
  // through it.
  zqutil_zqmod_info *mbi = reinterpret_cast<zqutil_zqmod_info *>(0x1ff000);

  // Has to be declared below mem: members are initialised in declaration order, and this address
  // belongs to the memory that mem maps.
  zq_kernel_info_t *kip = phys_ptr<zq_kernel_info_t>(Kip_addr);

  // Tests with several cases call this again in their loop, because a run changes the KIP and the
  // lists keep their regions.
  void SetUp() override
  {
    // Covers the KIP's page and the one behind it, so a write past the page's end shows as a
    // changed 0xee.
    memset(phys_ptr(Kip_addr), 0xee, 0x2000);
    kip->version = 0x87004444;
    kip->node = 3;
    kip->mem_desc_offset = 0x400;
    ram_list.init(ram_store, ram_store + 32, "RAM");
    reg_list.init(reg_store, reg_store + 300, "regions");
    // the loaded kernel, in which the descriptors must lie: all of the mapped memory
    loaded_kernel(Mem_base, Mem_base + Map_size - 1);
  }

  // Empties the global lists first, so a later call replaces the kernel region that SetUp
  // registered instead of adding a second one.
  static void loaded_kernel(uint64_t begin, uint64_t end)
  {
    init_region_lists(~0ULL);
    regions.add(Region(begin, end, "kernel", Region::Kern), false);
  }

  void run() { init_kip(kip, &boot, mbi, &ram_list, &reg_list); }

  // Reads the offset from the KIP at the time of the call, so tests may change mem_desc_offset
  // first. A slot is 16 bytes: l holds the begin address with the type in its low bits, h the last
  // address.
  Mem_desc const *desc(unsigned i = 0) const
  {
    return phys_ptr<Mem_desc const>(Kip_addr + kip->mem_desc_offset) + i;
  }
  // Whether a descriptor slot still holds the image's bytes.
  bool untouched(unsigned i) const
  {
    return desc(i)->l == 0xeeeeeeeeeeeeeeee && desc(i)->h == 0xeeeeeeeeeeeeeeee;
  }
};

std::string const Config_lines = "  Mempgr config    node: 3   ip:00401000\n"
                                 "  Roottask config  node: 3   ip:1234567890\n";

// The rows fix which bits count: bits 16 to 23 and the upper 32 are ignored, as in 0x87ff4444,
// while a difference in bits 24 to 31 or in the low 16 bits is refused.
TEST_F(Kip_init, VersionMask)
{
  struct Case { uint64_t version; bool accepted; } const cases[] = {
    { 0x87004444, true },         { 0x87014444, true },         { 0x87ff4444, true },
    { 0x0000000187004444, true }, { 0xffffffff87004444, true }, { 0x87004445, false },
    { 0x88004444, false },        { 0x86004444, false },        { 0x87005444, false },
  };
  for (auto const &k : cases)
    {
      SCOPED_TRACE(k.version);
      SetUp();
      c.clear();
      kip->version = k.version;
      if (k.accepted)
        {
          run();
          EXPECT_EQ(c.text(), Config_lines);
        }
      else
        {
          EXPECT_THROW(run(), Rebooted);
          EXPECT_EQ(c.text(), "cannot load kernels other than Ostrel\n" + Prompt);
          EXPECT_EQ(kip->mempgr_ip, 0xeeeeeeeeeeeeeeee);
        }
    }
}

TEST_F(Kip_init, DescriptorArrayBehindTheKipStructure)
{
  // The structure is 760 bytes long, so an array right behind it is accepted, while one starting
  // eight bytes earlier would overlap the structure's end.
  for (uint32_t offset : { 760u, 752u, 0u })
    {
      SCOPED_TRACE(offset);
      SetUp();
      c.clear();
      kip->mem_desc_offset = offset;
      if (offset >= 760)
        {
          run();
          EXPECT_EQ(c.text(), Config_lines);
        }
      else
        {
          EXPECT_THROW(run(), Rebooted);
          // The assertion's position is looked up in the source text, so edits above it don't
          // break the test. The function's signature and the asserted expression are spelled out
          // and have to follow changes there.
          EXPECT_EQ(c.text(),
                    "src/init_kip.cc:"
                      + std::to_string(zq_test::source_line(
                        "src/init_kip.cc", "zq_assert((unsigned long)md - (unsigned long)zqi"))
                      + ": void init_kip(zq_kernel_info_t*, boot_info_t*, "
                    "zqutil_zqmod_info*, Region_list*, Region_list*): Assertion "
                    "`(unsigned long)md - (unsigned long)zqi >= sizeof(*zqi)' failed.\n"
                    "Assertion\n" + Prompt);
        }
    }
}

// RAM is rounded inwards to whole KiB blocks, so that memory outside the region isn't offered. For
// 0x1200 the begin goes up to 0x1400 and type 1 is added, giving 0x1401; for an end of 0x1233 the
// last full block ends at 0xfff.
TEST_F(Kip_init, RamDescriptors)
{
  struct Case { uint64_t begin, end, l, h; } const cases[] = {
    { 0x1200, 0x5fff, 0x1401, 0x5fff },                          // 4.5 KiB to 24 KiB
    { 0x80000000, 0xbfffffff, 0x80000001, 0xbfffffff },          // the third GiB
    { 0x0, 0x7fffffff, 0x1, 0x7fffffff },
    { 0x400, 0x1233, 0x401, 0xfff },                             // only whole KiB blocks
  };
  for (auto const &k : cases)
    {
      SCOPED_TRACE(k.begin);
      SetUp();
      ram_list.add(Region(k.begin, k.end, ".ram", Region::Ram), false);
      run();
      EXPECT_EQ(desc()->l, k.l);
      EXPECT_EQ(desc()->h, k.h);
      EXPECT_EQ(desc()->type(), 1u);
      EXPECT_TRUE(untouched(1));
    }
}

// Occupied memory is rounded outwards, the opposite of RAM, so a partly used KiB block is
// described as used in full. One byte at 0x2345 gives 0x2000 to 0x23ff, and an end of 0x800
// becomes 0xbff because that byte opens a new block.
TEST_F(Kip_init, OccupiedRegionDescriptors)
{
  struct Case
  {
    char const *name;
    Region r;
    bool written;
    // The low bits of l combine the type in bits 0 to 3, the sub-type in bits 4 to 7 and the map
    // flag in bit 8. An Arch region with sub-type 0x13 and the flag gives 0x100 + 0x30 + 0xf =
    // 0x13f. Kernel, pager and reserved descriptors drop the sub-type, hence 0x103 for a mapped
    // pager with sub-type 3.
    uint64_t l, h;
  };
  Case const cases[] = {
    { "root task", Region(0x1100000, 0x11fffff, "rt", Region::Root, 7, false), true,
      0x110007e, 0x11fffff },
    { "kernel, sub-type dropped", Region(0x200000, 0x2fffff, "k", Region::Kern, 5), true,
      0x200002, 0x2fffff },
    { "pager, map flag", Region(0x300000, 0x3fffff, "p", Region::Mempgr, 3, true), true,
      0x300103, 0x3fffff },
    { "info", Region(0x400000, 0x400fff, "i", Region::Info, 2), true, 0x40002d, 0x400fff },
    { "arch, sub-type low 4 bits", Region(0x500000, 0x500fff, "a", Region::Arch, 0x13, true),
      true, 0x50013f, 0x500fff },
    { "unknown type is reserved", Region(0x600000, 0x600fff, "u", Region::Type(9), 4), true,
      0x600002, 0x600fff },
    { "begin widened to its KiB", Region(0x1234, 0x1fff, "rt", Region::Root, 0), true,
      0x100e, 0x1fff },
    { "last byte opening a KiB block", Region(0x400, 0x800, "rt", Region::Root, 0), true,
      0x40e, 0xbff },
    { "one byte on a KiB boundary", Region(0x2000, 0x2000, "m", Region::Root, 7), true,
      0x207e, 0x23ff },
    { "one byte inside a KiB block", Region(0x2345, 0x2345, "m", Region::Root, 7), true,
      0x207e, 0x23ff },
    { "boot", Region(0x700000, 0x7fffff, "b", Region::Boot, 5), false, 0, 0 },
    { "gap", Region(0x700000, 0x7fffff, "g", Region::Gap), false, 0, 0 },
    { "ram", Region(0x700000, 0x7fffff, "r", Region::Ram), false, 0, 0 },
  };
  for (auto const &k : cases)
    {
      SCOPED_TRACE(k.name);
      SetUp();
      reg_list.add(k.r, false);
      run();
      if (k.written)
        {
          EXPECT_EQ(desc()->l, k.l);
          EXPECT_EQ(desc()->h, k.h);
          EXPECT_TRUE(untouched(1));
        }
      else
        EXPECT_TRUE(untouched(0));
    }
}

TEST_F(Kip_init, RamFirstThenOccupiedInListOrder)
{
  ram_list.add(Region(0x0, 0x3fffffff, ".ram", Region::Ram), false);
  ram_list.add(Region(0x800000000, 0x83fffffff, ".ram", Region::Ram), false);
  // This Boot region comes first in the list but gets no descriptor and leaves no empty slot, so
  // the kernel's descriptor directly follows the RAM ones.
  reg_list.add(Region(0x100000, 0x1fffff, "bootstrap", Region::Boot), false);
  reg_list.add(Region(0x200000, 0x2fffff, "kernel", Region::Kern), false);
  reg_list.add(Region(0x300000, 0x3fffff, "mempgr", Region::Mempgr, 0, true), false);
  reg_list.add(Region(0x400000, 0x4fffff, "roottask", Region::Root, 7, true), false);
  reg_list.add(Region(0x1100000, 0x11fffff, ".Module", Region::Root, 7), false);
  run();
  std::vector<std::pair<uint64_t, uint64_t>> got;
  for (unsigned i = 0; i < 6; ++i)
    got.emplace_back(desc(i)->l, desc(i)->h);
  std::vector<std::pair<uint64_t, uint64_t>> const expected = {
    { 0x1, 0x3fffffff }, { 0x800000001, 0x83fffffff }, { 0x200002, 0x2fffff },
    { 0x300103, 0x3fffff }, { 0x40017e, 0x4fffff }, { 0x110007e, 0x11fffff },
  };
  EXPECT_EQ(got, expected);
  EXPECT_TRUE(untouched(6));   // no count, no end marker
}

TEST_F(Kip_init, EntriesRecordAndPlatformName)
{
  boot.mempgr_entry = 0;
  run();
  EXPECT_EQ(kip->mempgr_ip, 0u);
  EXPECT_EQ(kip->roottask_ip, 0x1234567890u);
  EXPECT_EQ(kip->mbi_address, 0x1ff000u);
  EXPECT_EQ(c.text(), "  Mempgr config    node: 3   ip:00000000\n"
                      "  Roottask config  node: 3   ip:1234567890\n");
  EXPECT_EQ(std::string(kip->platform_name, 16), std::string("test_board\0\0\0\0\0\0", 16));
  // Nothing else of the KIP structure is touched.
  uint8_t const *p = reinterpret_cast<uint8_t const *>(kip);
  EXPECT_EQ(p[0x1f0], 0xee);
  EXPECT_EQ(p[0x1c8], 0xee);
  EXPECT_EQ(p[0x50], 0xee);
}

// A KIP near the end of the loaded kernel: its page reaches beyond the kernel (where the
// pager may lie), the descriptors may not.
TEST_F(Kip_init, DescriptorsMustLieInsideTheLoadedKernel)
{
  uint64_t const md = Kip_addr + 0x400;   // two RAM and two occupied regions: 0x40 bytes
  struct Case { char const *name; uint64_t kbegin, kend; std::string message; };
  // kend is the kernel's last byte, while the messages print the descriptor range half-open. Four
  // descriptors take 0x40 bytes from md, so md + 0x3f just suffices and md + 0x3e is refused. A
  // KIP that itself lies outside the kernel gets its own message.
  Case const cases[] = {
    { "kernel ends behind the last descriptor", Mem_base, md + 0x3f, "" },
    { "kernel ends one byte short", Mem_base, md + 0x3e,
      "Memory descriptors [" + hex(md) + ", " + hex(md + 0x40)
        + ") lie outside the loaded kernel [" + hex(Mem_base) + ", " + hex(md + 0x3e)
        + "] that holds the KIP\n" },
    { "kernel ends at the KIP structure", Kip_addr, Kip_addr + 0x2f7,
      "Memory descriptors [" + hex(md) + ", " + hex(md + 0x40)
        + ") lie outside the loaded kernel [" + hex(Kip_addr) + ", " + hex(Kip_addr + 0x2f7)
        + "] that holds the KIP\n" },
    { "KIP outside the kernel", Kip_addr + 0x1000, Kip_addr + 0x1fff,
      "Memory descriptors [" + hex(md) + ", " + hex(md + 0x40) + "): the KIP at "
        + hex(Kip_addr) + " lies outside the loaded kernel\n" },
  };
  for (auto const &k : cases)
    {
      SCOPED_TRACE(k.name);
      SetUp();
      c.clear();
      // Has to come after SetUp, which registers the whole mapped memory as the kernel.
      loaded_kernel(k.kbegin, k.kend);
      ram_list.add(Region(0, 0xfffffff, ".ram", Region::Ram), false);
      ram_list.add(Region(0x20000000, 0x2fffffff, ".ram", Region::Ram), false);
      reg_list.add(Region(0x100000, 0x1fffff, "k", Region::Kern), false);
      reg_list.add(Region(0x200000, 0x2fffff, "p", Region::Mempgr), false);
      if (k.message.empty())
        {
          run();
          EXPECT_EQ(desc(3)->l, 0x200003u);
          EXPECT_TRUE(untouched(4));
        }
      else
        {
          EXPECT_THROW(run(), Rebooted);
          EXPECT_EQ(c.text(), k.message + Prompt);
          EXPECT_TRUE(untouched(0));   // nothing written
          EXPECT_EQ(kip->mempgr_ip, 0xeeeeeeeeeeeeeeee);
        }
    }
}

TEST_F(Kip_init, DescriptorsMustFitIntoTheKipPage)
{
  // From offset 0xf00 the page has room for 16 descriptors.
  struct Case { uint32_t offset; unsigned regions; bool fits; std::string message; };
  // The offset is an unsigned 32-bit value from the KIP. For 0xffffff00 a plain 0x1000 - offset
  // would wrap to 0x1100 and suggest room for 272 descriptors, so an offset at or past the page's
  // end has to count as no room.
  Case const cases[] = {
    { 0xf00, 16, true, "" },
    { 0xf00, 17, false,
      "Memory descriptors do not fit into the kernel info page: 17 needed, room for 16\n" },
    { 0x1000, 1, false,
      "Memory descriptors do not fit into the kernel info page: 1 needed, room for 0\n" },
    { 0xffffff00, 1, false,
      "Memory descriptors do not fit into the kernel info page: 1 needed, room for 0\n" },
  };
  for (auto const &k : cases)
    {
      SCOPED_TRACE(k.regions);
      SetUp();
      c.clear();
      kip->mem_desc_offset = k.offset;
      ram_list.add(Region(0, 0xfffffff, ".ram", Region::Ram), false);
      for (unsigned i = 1; i < k.regions; ++i)
        reg_list.add(Region::start_size(i * 0x100000, 0x1000, "x", Region::Root, 7), false);
      if (k.fits)
        {
          run();
          // Slot 0 is the RAM region, so slot 15 belongs to i = 15: begin 0xf00000 plus 0x7e for a
          // root region with sub-type 7.
          EXPECT_EQ(desc(15)->l, 0xf0007eu);
          EXPECT_EQ(*phys_ptr<uint8_t const>(Kip_addr + 0x1000), 0xee);
        }
      else
        {
          EXPECT_THROW(run(), Rebooted);
          EXPECT_EQ(c.text(), k.message + Prompt);
          EXPECT_EQ(*phys_ptr<uint8_t const>(Kip_addr + 0x1000), 0xee);
          EXPECT_EQ(kip->mempgr_ip, 0xeeeeeeeeeeeeeeee);
        }
    }
}

} // namespace
