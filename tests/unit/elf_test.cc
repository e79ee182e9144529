// The ELF walker, the scan with its relocation decision and reservations, and the loader.

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>

#include "elf.h"
#include "elf_builder.h"
#include "region.h"
#include "startup_panic.h"

using namespace elf_test;
using zq_test::Rebooted;

namespace {

// --- walker ---------------------------------------------------------------------------------

struct Call
{
  // The order is that of the callback's parameters, with paddr ahead of vaddr, while the builder's
  // Phdr has vaddr first. Swapping them in an expected row would compile without a warning.
  uint64_t offset, filesz, paddr, vaddr, memsz, align;
  uint32_t flags;
  bool operator==(Call const &) const = default;
};

// Deriving from Elf_context lets the walker's context pointer carry the recorder, so record()
// needs no global state.
struct Record_context : Elf_context
{
  std::vector<Call> calls;
  size_t stop_at = 0;     // 1-based call number that returns `result`; 0: never
  int result = 0;
};

int record(Elf_context *c, uint64_t offset, uint64_t filesz, uint64_t paddr, uint64_t vaddr,
           uint64_t memsz, uint64_t align, uint32_t flags)
{
  // The downcast is valid only because walk() accepts nothing but a Record_context; record() must
  // not be handed to the walker with another context.
  auto *r = static_cast<Record_context *>(c);
  r->calls.push_back({ offset, filesz, paddr, vaddr, memsz, align, flags });
  // The call is stored before the count is compared, so the stopping call is recorded too: with
  // stop_at 2 the list ends with two entries. A stop_at of 0 cannot match, as the count is at
  // least 1 here.
  return r->calls.size() == r->stop_at ? r->result : 0;
}

class Elf_walk : public ::testing::Test
{
protected:
  // Only 1 MiB is mapped, enough for the file. Segment addresses such as 0x40200000 lie behind it,
  // so these tests rely on the walk reading the file and leaving the segments' destinations alone.
  zq_test::Mapped_memory mem{ Mem_base, 0x100000, zq_test::Mapped_memory::Anywhere };

  // Copies the file to Mem_base, hands the module over through the context and returns the
  // walker's result: 0 after a full walk, the callback's value when that is not 0, or -1 for a
  // rejected file. Both error and entry may be null.
  int walk(Bytes const &file, Record_context &ctx, char const **error, uint64_t *entry)
  {
    ctx.module = place(file, Mem_base, "kernel");
    return elf_for_each_phdr(record, &ctx, error, entry);
  }
};

TEST_F(Elf_walk, VisitsHeadersInOrderWithTranslatedFlags)
{
  Elf_builder b;
  b.e_entry = 0x40200123;
  b.phdrs = {
    { Pt_load, Pf_r | Pf_x, 0x1000, 0xffff000040200000, 0x40200000, 0x100, 0x200, 0x10000 },
    { Pt_load, Pf_r | Pf_w, 0x1100, 0x40210000, 0x40211000, 0x80, 0x1000, 0x1000 },
    { 0, Pf_r, 0, 0, 0, 0, 0, 0 },
    { Pt_dynamic, Pf_r | Pf_w, 0x1100, 0x40210000, 0x40211000, 0x20, 0x20, 8 },
    { Pt_kip, Pf_r, 0x1000, 0x40200000, 0x40200000, 0, 0x3000, 0x1000 },
    { Pt_kopts, Pf_r | Pf_w, 0x1000, 0x40200000, 0x40200000, 0, 0x180, 8 },
    { Pt_note, Pf_r, 0x1000, 0x40200000, 0x40200000, 0x10, 0x10, 4 },
    { Pt_gnu_stack, Pf_r | Pf_w, 0, 0, 0, 0, 0, 16 },
    { Pt_load, Pf_w, 0x1000, 0, 0x40300000, 0, 0x10, 8 },
    { Pt_load, Pf_x, 0x1000, 0, 0x40400000, 0, 0x10, 8 },
  };
  // The 0x180 bytes end the file at 0x1180, exactly where the second segment's file range (0x1100
  // + 0x80) ends.
  b.data = { { 0x1000, pattern(0x180, 1) } };

  // The ELF permission bits are mirrored: read is 4 in the file and 1 here, execute 1 and 4, write
  // 2 in both. The type is added above them: 0x300 for loadable, 0x10000 for dynamic, 0x100000 for
  // KIP, 0x110000 for options, nothing for the others. A loadable R+X segment thus gives 0x305.
  // The header of type 0 has no row, so ten headers make nine calls.
  std::vector<Call> const expected = {
    { 0x1000, 0x100, 0x40200000, 0xffff000040200000, 0x200, 0x10000, 0x305 },
    { 0x1100, 0x80, 0x40211000, 0x40210000, 0x1000, 0x1000, 0x303 },
    { 0x1100, 0x20, 0x40211000, 0x40210000, 0x20, 8, 0x10003 },
    { 0x1000, 0, 0x40200000, 0x40200000, 0x3000, 0x1000, 0x100001 },
    { 0x1000, 0, 0x40200000, 0x40200000, 0x180, 8, 0x110003 },
    { 0x1000, 0x10, 0x40200000, 0x40200000, 0x10, 4, 0x1 },
    { 0, 0, 0, 0, 0, 16, 0x3 },
    { 0x1000, 0, 0x40300000, 0, 0x10, 8, 0x302 },
    { 0x1000, 0, 0x40400000, 0, 0x10, 8, 0x304 },
  };

  // The file type is not examined: executables, shared objects and relocatables all pass.
  for (uint16_t type : { 2, 3, 1 })
    {
      SCOPED_TRACE(type);
      b.e_type = type;
      Record_context ctx;
      // Starting from a stale text shows that a successful walk resets the message to the empty
      // string instead of leaving it as it was.
      char const *error = "stale";
      uint64_t entry = 0;
      EXPECT_EQ(walk(b.build(), ctx, &error, &entry), 0);
      EXPECT_STREQ(error, "");
      EXPECT_EQ(entry, 0x40200123u);
      EXPECT_EQ(ctx.calls, expected);
    }
}

TEST_F(Elf_walk, CallbackResultStopsTheWalk)
{
  Elf_builder b;
  for (unsigned i = 0; i < 4; ++i)
    b.phdrs.push_back({ Pt_load, Pf_r, 0, 0, 0x40200000 + i * 0x1000, 0, 0x1000, 0x1000 });
  Record_context ctx;
  ctx.stop_at = 2;
  ctx.result = 7;
  char const *error = "stale";
  // The callback's 7 comes back unchanged and the error text stays empty, so a caller can tell a
  // stop by its callback from a rejected file, which gives -1 and a text.
  EXPECT_EQ(walk(b.build(), ctx, &error, nullptr), 7);
  EXPECT_STREQ(error, "");
  EXPECT_EQ(ctx.calls.size(), 2u);
}

TEST_F(Elf_walk, AcceptedLayouts)
{
  // Larger entries than a program header, no headers at all (entry size then unused), and an
  // empty segment whose offset lies behind the file.
  Elf_builder wide;
  // With 64-byte entries the second header starts at 64 + 64 = 128. A walker stepping by the 56
  // bytes of a plain program header would start reading it at 120, which the paddr and memsz
  // checks at the end would show.
  wide.e_phentsize = 64;
  wide.phdrs = { { Pt_load, Pf_r, 0, 0, 0x40200000, 0, 0x1000, 0x1000 },
                 { Pt_load, Pf_r, 0, 0, 0x40300000, 0, 0x2000, 0x1000 } };
  Elf_builder none;
  // With headers present, an entry size below 56 is refused; here there is no entry to measure, so
  // 0 must pass.
  none.e_phentsize = 0;
  Elf_builder bss;
  bss.phdrs = { { Pt_load, Pf_r | Pf_w, 0x100000, 0, 0x40200000, 0, 0x1000, 0x1000 } };

  // Headers the loader never reads through are not checked: a note whose file size exceeds
  // its memory size (as GNU ld makes one of a non-allocated note section), segments whose
  // file range lies outside the file, a loadable segment without memory.
  Elf_builder unread;
  // The second note's offset plus its size wraps around to 0xfb, and the last header has 0x10 file
  // bytes but no memory. They are still reported to the callback, which is why six calls are
  // expected.
  unread.phdrs = { { Pt_load, Pf_r, 0, 0, 0x40200000, 0, 0x1000, 0x1000 },
                   { Pt_note, Pf_r, 0x40, 0, 0, 0x3c, 0x24, 4 },
                   { Pt_note, Pf_r, ~0ULL - 4, 0, 0, 0x100, 0x100, 4 },
                   { Pt_dynamic, Pf_r, 0x100000, 0, 0x40200000, 0x200, 0x200, 8 },
                   { Pt_load, Pf_r, 0x100000, 0, 0x40300000, 0x2000, 0, 0x1000 },
                   { 0x6474e551, Pf_r | Pf_w, 0, 0, 0, 0x10, 0, 16 } };
  struct Case { char const *name; Elf_builder const &b; size_t calls; } const cases[] = {
    { "entry size 64", wide, 2 }, { "no headers", none, 0 }, { "bss only", bss, 1 },
    { "unread headers", unread, 6 },
  };
  for (auto const &c : cases)
    {
      SCOPED_TRACE(c.name);
      Record_context ctx;
      char const *error = nullptr;
      EXPECT_EQ(walk(c.b.build(), ctx, &error, nullptr), 0);
      EXPECT_STREQ(error, "");
      ASSERT_EQ(ctx.calls.size(), c.calls);
    }
  Record_context ctx;
  // Repeats the wide walk with both outputs null, which the walker has to tolerate, and then looks
  // at the second header's values.
  walk(wide.build(), ctx, nullptr, nullptr);
  EXPECT_EQ(ctx.calls[1].paddr, 0x40300000u);
  EXPECT_EQ(ctx.calls[1].memsz, 0x2000u);
}

TEST_F(Elf_walk, RejectedFilesHaveNoEffect)
{
  // The base for the broken variants. Its file is 0x1200 bytes long and ends exactly with the
  // second segment (0x1100 + 0x100), so a file size of 0x101 there is too long by a single byte.
  auto good = [] {
    Elf_builder b;
    b.phdrs = { { Pt_load, Pf_r | Pf_x, 0x1000, 0, 0x40200000, 0x100, 0x1000, 0x1000 },
                { Pt_load, Pf_r | Pf_w, 0x1100, 0, 0x40201000, 0x100, 0x1000, 0x1000 } };
    b.data = { { 0x1000, pattern(0x200, 3) } };
    return b;
  };
  struct Case
  {
    char const *name;
    std::function<Bytes()> file;
    char const *error;
  };
  // The magic is judged before the length, so files of two or three bytes are "no ELF executable".
  // The file cut to 40 bytes keeps its magic, class and machine and is therefore reported as a
  // truncated header.
  Case const cases[] = {
    { "MZ only", [] { return Bytes{ 'M', 'Z' }; }, "no ELF executable" },
    { "MZ header", [&] { Bytes f = good().build(); f[0] = 'M'; f[1] = 'Z'; return f; },
      "no ELF executable" },
    { "three magic bytes", [] { return Bytes{ 0x7f, 'E', 'L' }; }, "no ELF executable" },
    { "class 1", [&] { auto b = good(); b.ei_class = 1; return b.build(); },
      "wrong ELF architecture" },
    { "big endian", [&] { auto b = good(); b.ei_data = 2; return b.build(); },
      "wrong ELF architecture" },
    { "x86-64", [&] { auto b = good(); b.e_machine = 62; return b.build(); },
      "wrong ELF architecture" },
    { "truncated header", [&] { Bytes f = good().build(); f.resize(40); return f; },
      "ELF header runs past the end of the module" },
    { "entry size 32", [&] { auto b = good(); b.e_phentsize = 32; return b.build(); },
      "program header entry size too small" },
    { "entry size 55", [&] { auto b = good(); b.e_phentsize = 55; return b.build(); },
      "program header entry size too small" },
    { "table behind the file", [&] { auto b = good(); b.e_phoff = 0x10000; b.phdrs.clear();
                                     // The header list is emptied and the count forced to 1
                                     // because build() would otherwise write the header at 0x10000
                                     // and grow the file until the table fits.
                                     b.e_phnum = 1; return b.build(); },
      "program header table outside module data" },
    { "table cut off", [&] { Bytes f = good().build(); f.resize(64 + 56 + 20); return f; },
      "program header table outside module data" },
    { "table offset wraps", [&] { auto b = good(); b.e_phoff = ~0ULL - 8; b.phdrs.clear();
                                  // The offset is 2^64 - 9, and adding one entry of 56 bytes wraps
                                  // to 47, well inside the file. The check must therefore not
                                  // compare a wrapped sum with the file size.
                                  b.e_phnum = 1; return b.build(); },
      "program header table outside module data" },
    { "filesz above memsz", [&] { auto b = good(); b.phdrs[1].filesz = 0x1001;
                                  return b.build(); },
      "segment file size exceeds its memory size" },
    { "filesz above memsz, KIP segment",
      [&] { auto b = good(); b.phdrs.push_back({ 0x10, Pf_r, 0x1000, 0, 0x40201000, 0x100, 0x80, 8 });
            return b.build(); },
      "segment file size exceeds its memory size" },
    { "KIP segment past the end",
      [&] { auto b = good(); b.phdrs.push_back({ 0x10, Pf_r, 0x1100, 0, 0x40201000, 0x101, 0x1000, 8 });
            // 0x1100 + 0x101 is 0x1201, one byte past the file's 0x1200. Like the case before, it
            // shows that KIP segments get the same checks as loadable ones, unlike the notes
            // accepted above.
            return b.build(); },
      "segment file range outside module data" },
    { "options segment past the end",
      [&] { auto b = good(); b.phdrs.push_back({ 0x11, Pf_r, 0x10000, 0, 0x40201000, 1, 0xc0, 8 });
            return b.build(); },
      "segment file range outside module data" },
    { "segment past the end", [&] { auto b = good(); b.phdrs[1].filesz = 0x101;
                                    return b.build(); },
      "segment file range outside module data" },
    { "segment offset wraps", [&] { auto b = good(); b.phdrs[1].offset = ~0ULL - 0x10;
                                    // 2^64 - 17 plus the segment's 0x100 bytes wraps to 0xef,
                                    // which would look like a range inside the file.
                                    return b.build(); },
      "segment file range outside module data" },
  };
  for (auto const &c : cases)
    {
      SCOPED_TRACE(c.name);
      Record_context ctx;
      char const *error = nullptr;
      EXPECT_EQ(walk(c.file(), ctx, &error, nullptr), -1);
      EXPECT_STREQ(error, c.error);
      // Several cases break only the second or third header, and still the callback has not seen
      // the first one. The headers are checked before the first call, so a bad file leaves nothing
      // half done.
      EXPECT_TRUE(ctx.calls.empty());
    }
}

// --- scan and load --------------------------------------------------------------------------

constexpr uint64_t Ram_end = 0x47ffffff;
constexpr uint64_t Boot_end = 0x40100fff;   // the loader's own image: [Mem_base, Boot_end]
// Files lie inside the mapped 256 MiB but behind the 128 MiB entered as RAM. A relocated image,
// which is placed in free RAM, therefore cannot land on its own file.
constexpr uint64_t File_addr = 0x4c000000;  // where module files lie
constexpr uint64_t Outside = 0x4e000000;    // link address outside RAM

// A program: text (0x800 of 0x1000 bytes in the file), data (0x100 of 0x1000), optionally a
// dynamic section, a note and an empty loadable segment.
Elf_builder program(uint64_t link, bool dynamic, uint64_t align = 0x1000)
{
  Elf_builder b;
  // The entry lies 0x10 bytes into the text, so a successful load returns link + 0x10 plus the
  // relocation offset.
  b.e_entry = link + 0x10;
  b.phdrs = {
    { Pt_load, Pf_r | Pf_x, 0x1000, link, link, 0x800, 0x1000, align },
    { Pt_load, Pf_r | Pf_w, 0x2000, link + 0x2000, link + 0x2000, 0x100, 0x1000, align },
    { Pt_note, Pf_r, 0x1800, link + 0x800, link + 0x800, 0x20, 0x20, 4 },
    { Pt_load, Pf_r | Pf_w, 0x2100, link + 0x10000, link + 0x10000, 0, 0, align },
  };
  if (dynamic)
    b.phdrs.push_back({ Pt_dynamic, Pf_r | Pf_w, 0x2000, link + 0x2000, link + 0x2000, 0x80,
                        0x80, 8 });
  // The file is 0x2100 bytes long and so ends in the middle of a page, which the release test
  // further down depends on.
  b.data = { { 0x1000, pattern(0x800, 1) }, { 0x2000, pattern(0x100, 2) } };
  return b;
}

// Fixture for the scan and the loader: a console capture, the mapped memory and fresh region
// lists. Tests scan a module first, which reserves its segments and yields the offset, and then
// pass the same offset to load_module().
class Elf_image : public ::testing::Test
{
protected:
  zq_test::Console_capture c;
  zq_test::Mapped_memory mem{ Mem_base, Mem_size, zq_test::Mapped_memory::Anywhere };

  // Besides the framework, the table-driven tests call this at the start of their cases, so that
  // reservations of one case do not collide with the next. It renews the region lists only: memory
  // contents and captured text carry over.
  void SetUp() override
  {
    init_region_lists(~0ULL);
    ram.add(Region(Mem_base, Ram_end, ".ram", Region::Ram), false);
    regions.add(Region(Mem_base, Boot_end, ".bootstrap", Region::Boot), false);
  }

  Module module(Elf_builder const &b, char const *name = "kernel",
                unsigned char const *attrs = nullptr)
  {
    // Files go to the same address, so building another module overwrites the previous one. Only
    // the latest may be scanned or loaded.
    return place(b.build(), File_addr, name, attrs);
  }

  // A copy, so that indices and values stay put while `regions` changes. Entry 0 is the loader's
  // own region in these tests, and the segments follow from 1.
  std::vector<Region> list() const { return { regions.begin(), regions.end() }; }
};

void expect_region(Region const &r, uint64_t begin, uint64_t end, char const *name,
                   Region::Type type, unsigned sub_type, bool map_flag)
{
  EXPECT_EQ(r.begin(), begin);
  EXPECT_EQ(r.end(), end);
  // On C strings EXPECT_EQ compares pointers, so the region has to carry the module's own name
  // pointer; a copy with equal text would fail.
  EXPECT_EQ(r.name(), name);
  EXPECT_EQ(r.type(), type);
  EXPECT_EQ(r.sub_type(), sub_type);
  EXPECT_EQ(r.map_flag(), map_flag);
}

TEST_F(Elf_image, ScanReservesLoadableSegmentsAtTheirLinkAddresses)
{
  struct Case { Region::Type type; unsigned sub_type; bool map_flag; } const cases[] = {
    { Region::Kern, 0, false }, { Region::Mempgr, 0, true }, { Region::Root, 7, true },
  };
  for (auto const &k : cases)
    {
      SCOPED_TRACE(Region::type_name(k.type));
      SetUp();
      c.clear();
      Module m = module(program(0x40200000, true), "bin/kernel -v");
      // Starts at 1 so that the 0 expected after the scan must have been written by it, also when
      // the image stays where it is linked.
      long offset = 1;
      scan_elf(m, k.type, &offset, 0, k.type == Region::Kern ? 0x200000 : 0);
      EXPECT_EQ(offset, 0);
      EXPECT_EQ(c.text(), "  Scanning bin/kernel -v\n");
      auto l = list();
      ASSERT_EQ(l.size(), 3u);   // the note, the dynamic section, the empty segment: none
      // Region ends are inclusive and follow the memory size: 0x40200000 + 0x1000 - 1, although
      // only 0x800 bytes of the text come from the file.
      expect_region(l[1], 0x40200000, 0x40200fff, m.name, k.type, k.sub_type, k.map_flag);
      expect_region(l[2], 0x40202000, 0x40202fff, m.name, k.type, k.sub_type, k.map_flag);
    }
}

// A one-byte segment is reserved like any other: nothing found free may cover its byte.
TEST_F(Elf_image, OneByteSegmentIsReserved)
{
  Elf_builder b;
  b.phdrs = { { Pt_load, Pf_r | Pf_w, 0x1000, 0, 0x40300000, 1, 1, 0x1000 } };
  b.data = { { 0x1000, pattern(1, 7) } };
  Module m = module(b, "one");
  long offset;
  scan_elf(m, Region::Root, &offset, 0, 0);
  ASSERT_EQ(list().size(), 2u);
  // With inclusive ends a one-byte region has begin equal to end. Code that treats such a region
  // as empty would lose the reservation.
  expect_region(list()[1], 0x40300000, 0x40300000, m.name, Region::Root, 7, true);
  // The search starts right at the reserved byte and has to move on to the next page.
  EXPECT_EQ(find_free_ram(0x1000, 0x40300000, ~0ULL, 12, 0), 0x40301000u);
}

TEST_F(Elf_image, ScanNamesRegionsOfUnnamedModules)
{
  Module m = module(program(0x40200000, false), nullptr);
  long offset;
  scan_elf(m, Region::Root, &offset, 0, 0);
  EXPECT_STREQ(list()[1].name(), ".[Unknown]");
}

TEST_F(Elf_image, RelocationDecision)
{
  using Records = std::vector<std::pair<std::string, std::string>>;
  // The lists own the bytes that the cases point into through attrs(), so they must outlive the
  // loop.
  Attr_list reloc(Records{ { "nodes", "0" }, { "reloc", "y" } });
  Attr_list reloc_empty(Records{ { "reloc", "" } });
  Attr_list no_reloc(Records{ { "nodes", "0" } });
  char const mod_name[] = ".Module";   // same text, another pointer: not a module region

  struct Case
  {
    char const *name;
    Region::Type type;
    unsigned long min_align;
    uint64_t link, align;
    bool dynamic;
    unsigned char const *attrs;
    Region occupied;              // added to `regions` before the scan (begin 0: none)
    uint64_t placed;              // where the first segment's page lands
  };
  // The loader ends at 0x40100fff, so the first free boundary is 0x40101000 for 4 KiB, 0x40110000
  // for 64 KiB, 0x40200000 for 2 MiB and 0x40400000 for 4 MiB. The alignment used is the larger of
  // the segment's and the caller's minimum, and at least 4 KiB. An image moves when it lies
  // outside RAM, hits an occupied region or has a non-empty reloc attribute, but only with a
  // dynamic section. Module regions and Boot sub-type 5 do not count as occupied.
  Case const cases[] = {
    { "kernel outside RAM: 2 MiB", Region::Kern, 0x200000, Outside, 0x1000, true, nullptr,
      {}, 0x40200000 },
    { "root task outside RAM: 4 KiB", Region::Root, 0, Outside, 0x1000, true, nullptr, {},
      0x40101000 },
    { "pager outside RAM: its own 64 KiB", Region::Mempgr, 0, Outside, 0x10000, true, nullptr,
      {}, 0x40110000 },
    { "kernel with 4 MiB alignment", Region::Kern, 0x200000, Outside, 0x400000, true, nullptr,
      {}, 0x40400000 },
    { "unaligned link address", Region::Root, 0, Outside + 0x800, 0x1000, true, nullptr, {},
      0x40101000 },
    { "colliding with the loader", Region::Root, 0, 0x40100000, 0x1000, true, nullptr, {},
      0x40101000 },
    { "colliding with an occupied region", Region::Root, 0, 0x40300000, 0x1000, true, nullptr,
      Region(0x40302000, 0x40302fff, "x", Region::Root, 7), 0x40101000 },
    { "colliding with a module", Region::Root, 0, 0x40300000, 0x1000, true, nullptr,
      Region(0x40300000, 0x4030ffff, mod_region_name, Region::Boot, 2), 0x40300000 },
    { "colliding with Boot sub-type 5", Region::Root, 0, 0x40300000, 0x1000, true, nullptr,
      Region(0x40300000, 0x4030ffff, "x", Region::Boot, 5), 0x40300000 },
    { "colliding with Boot sub-type 4", Region::Root, 0, 0x40300000, 0x1000, true, nullptr,
      Region(0x40300000, 0x4030ffff, "x", Region::Boot, 4), 0x40101000 },
    { "colliding with a .Module of another pointer", Region::Root, 0, 0x40300000, 0x1000,
      true, nullptr, Region(0x40300000, 0x4030ffff, mod_name, Region::Boot, 2), 0x40101000 },
    { "reloc attribute", Region::Root, 0, 0x42000000, 0x1000, true, reloc.attrs(), {},
      0x40101000 },
    { "reloc attribute, no dynamic section", Region::Root, 0, 0x42000000, 0x1000, false,
      reloc.attrs(), {}, 0x42000000 },
    { "empty reloc attribute", Region::Root, 0, 0x42000000, 0x1000, true,
      reloc_empty.attrs(), {}, 0x42000000 },
    { "attributes without reloc", Region::Root, 0, 0x42000000, 0x1000, true,
      no_reloc.attrs(), {}, 0x42000000 },
    { "outside RAM, no dynamic section", Region::Root, 0, Outside, 0x1000, false, nullptr, {},
      Outside },
  };
  for (auto const &k : cases)
    {
      SCOPED_TRACE(k.name);
      SetUp();
      if (k.occupied.begin())
        regions.add(k.occupied, true);
      Module m = module(program(k.link, k.dynamic, k.align), "prog", k.attrs);
      long offset = 0;
      scan_elf(m, k.type, &offset, 0, k.min_align);
      // The offset moves the link address rounded down to the alignment, which keeps the position
      // inside the page. For Outside + 0x800 the base is 0x4e000000, the offset 0x40101000 -
      // 0x4e000000 = -0xdeff000, and the text starts at 0x40101800.
      uint64_t base = k.link & ~(k.align - 1);
      EXPECT_EQ(static_cast<uint64_t>(offset), k.placed - base);
      // Looks up the single byte where the text begins. Where the image stays on top of a module
      // region, the lookup must give the segment's region and not the one it collided with.
      Region const *text = regions.find(Region(k.link + offset, k.link + offset));
      ASSERT_NE(text, nullptr);
      EXPECT_EQ(text->begin(), k.link + offset);
      EXPECT_EQ(text->name(), m.name);
    }
}

// A p_align that is not a power of two: the image is placed on the largest power of two
// below it, and its segments keep their link addresses modulo that power.
TEST_F(Elf_image, AlignmentThatIsNoPowerOfTwo)
{
  struct Case
  {
    char const *name;
    Region::Type type;
    unsigned long min_align;
    uint64_t link, align;
    uint64_t text;   // where the first segment lands
  };
  // 0x1800 rounds down to 0x1000, so a link address ending in 0x800 keeps that remainder behind
  // 0x40101000. 0x300000 rounds down to 2 MiB and the link address is 0x100000 past such a
  // boundary, which gives 0x40200000 + 0x100000. 0x1fffff rounds down to 1 MiB, less than the
  // kernel's minimum, so 2 MiB applies and 0x1234 is kept.
  Case const cases[] = {
    { "0x7ff: on 1 KiB", Region::Root, 0, Outside, 0x7ff, 0x40101000 },
    { "3: on 2 bytes", Region::Root, 0, Outside + 0x1000, 3, 0x40101000 },
    { "0x1800: on 4 KiB", Region::Root, 0, Outside + 0x800, 0x1800, 0x40101800 },
    { "0x18000: on 64 KiB", Region::Mempgr, 0, Outside, 0x18000, 0x40110000 },
    { "kernel, 0x300000: on 2 MiB", Region::Kern, 0x200000, Outside + 0x100000, 0x300000,
      0x40300000 },
    { "kernel, 0x1fffff: below the minimum, on 2 MiB", Region::Kern, 0x200000, Outside + 0x1234,
      0x1fffff, 0x40201234 },
  };
  for (auto const &k : cases)
    {
      SCOPED_TRACE(k.name);
      SetUp();
      Module m = module(program(k.link, true, k.align), "prog");
      long offset = 0;
      scan_elf(m, k.type, &offset, 0, k.min_align);
      // Checks the final address instead of the offset: masking the link address with align - 1,
      // as the test above does, works only for powers of two.
      EXPECT_EQ(k.link + static_cast<uint64_t>(offset), k.text);
      Region const *text = regions.find(Region(k.text, k.text));
      ASSERT_NE(text, nullptr);
      EXPECT_EQ(text->begin(), k.text);
    }
}

TEST_F(Elf_image, ScanFailures)
{
  Elf_builder bad = program(Outside, true);
  bad.ei_class = 1;
  struct Case
  {
    char const *name;
    Elf_builder b;
    Region ram_only;   // replaces the RAM list when begin is set
    std::string out;
  };
  // The second case leaves RAM that the loader fills completely, so no free block exists. The
  // third links the image onto the loader, and without a dynamic section it cannot move away, so
  // adding its text region ends in the overlap report.
  Case const cases[] = {
    { "rejected file", bad, {},
      "  Scanning kernel\n\nCould not gather load section infos (wrong ELF architecture)\n" },
    { "no memory to relocate into", program(Outside, true),
      Region(Mem_base, Boot_end, ".ram", Region::Ram),
      "  Scanning kernel\nNot enough free memory to load binary\n" },
    { "collision without dynamic section", program(0x40000000, false), {},
      "  Scanning kernel\n"
      "  New region for list regions:\t    [ 40000000,  40000fff] {     1000} Kern   kernel\n"
      "  overlaps with:         \t    [ 40000000,  40100fff] {   101000} Boot   bootstrap\n"
      "Regions of list 'regions'\n"
      "    [ 40000000,  40100fff] {   101000} Boot   bootstrap\n"
      "region overlap\n" },
  };
  for (auto const &k : cases)
    {
      SCOPED_TRACE(k.name);
      SetUp();
      if (k.ram_only.begin())
        {
          // SetUp() has already entered the full RAM, so the lists are started again before the
          // smaller range goes in, and the loader's region has to be added back.
          init_region_lists(~0ULL);
          ram.add(k.ram_only, false);
          regions.add(Region(Mem_base, Boot_end, ".bootstrap", Region::Boot), false);
        }
      c.clear();
      long offset = 0;
      EXPECT_THROW(scan_elf(module(k.b), Region::Kern, &offset, 0, 0x200000), Rebooted);
      EXPECT_EQ(c.text(), k.out + Prompt);
    }
}

TEST_F(Elf_image, LoadCopiesAndClears)
{
  Elf_builder b = program(0x40200000, false);
  b.phdrs[1].memsz = 0x1000;
  b.phdrs[1].filesz = 0x100;
  Module m = module(b);
  // Fills the four pages from the link address with 0xcc, so that bytes the loader clears (0) can
  // be told from bytes it never touches (still 0xcc).
  memset(phys_ptr(0x40200000), 0xcc, 0x4000);
  long offset;
  scan_elf(m, Region::Kern, &offset, 0, 0x200000);
  c.clear();
  EXPECT_EQ(load_module(m, "[KERNEL]", offset), 0x40200010u);
  EXPECT_EQ(c.text(), "  Loading kernel\n");

  uint8_t const *text = phys_ptr<uint8_t const>(0x40200000);
  uint8_t const *data = phys_ptr<uint8_t const>(0x40202000);
  Bytes const t = pattern(0x800, 1), d = pattern(0x100, 2);
  EXPECT_EQ(Bytes(text, text + 0x800), t);
  // The text has 0x800 bytes in the file and 0x1000 in memory; the difference must be zeroed, not
  // left with the fill pattern.
  EXPECT_EQ(Bytes(text + 0x800, text + 0x1000), Bytes(0x800, 0));
  EXPECT_EQ(text[0x1000], 0xcc);   // between the segments: untouched
  EXPECT_EQ(Bytes(data, data + 0x100), d);
  EXPECT_EQ(Bytes(data + 0x100, data + 0x1000), Bytes(0xf00, 0));
  EXPECT_EQ(data[0x1000], 0xcc);   // behind p_memsz: untouched
}

TEST_F(Elf_image, LoadLine)
{
  std::string long_word(80, 'a');
  long_word += "/kernel";
  std::string const long_name = long_word + " -v";
  // A file without program headers is accepted by the walker, so the loading line is printed, but
  // no entry can lie in a loaded segment.
  Elf_builder empty;
  empty.e_entry = 0x40200000;
  // The line shows the first word of the name, cut to its last 56 characters: of the 80 letters
  // and "/kernel", 49 letters and "/kernel" remain. The scan line, in contrast, prints the full
  // name with its arguments. For LONG_MIN the magnitude 0x8000000000000000 does not fit a long, so
  // it has to be formed in unsigned arithmetic.
  struct Case { char const *name; long offset; std::string line; } const cases[] = {
    { "kernel", 0, "  Loading kernel\n" },
    { "bin/roottask -x y", 0, "  Loading bin/roottask\n" },
    { ".hidden", 0, "  Loading .hidden\n" },
    { long_name.c_str(), 0, "  Loading " + long_word.substr(long_word.size() - 56) + "\n" },
    { nullptr, 0, "  Loading [ROOTTASK]\n" },
    { "kernel", 0x200000, "  Loading kernel (offset +0x200000)\n" },
    { "kernel", -0x10000, "  Loading kernel (offset -0x10000)\n" },
    { "kernel", LONG_MAX - 1, "  Loading kernel (offset +0x7ffffffffffffffe)\n" },
    { "kernel", LONG_MAX, "  Loading kernel (offset -0x8000000000000001)\n" },
    { "kernel", LONG_MIN, "  Loading kernel (offset -0x8000000000000000)\n" },
  };
  for (auto const &k : cases)
    {
      SCOPED_TRACE(k.line);
      c.clear();
      Module m = place(empty.build(), File_addr, k.name);
      // a file without segments: the line, then the stop on its entry
      EXPECT_THROW(load_module(m, "[ROOTTASK]", k.offset), Rebooted);
      char stop[256];
      // The unsigned base makes the addition unsigned, so the extreme offsets wrap around instead
      // of overflowing a signed long.
      std::snprintf(stop, sizeof(stop), "Entry %lx of '%s' lies outside its loaded segments\n",
                    0x40200000ul + k.offset, k.name ? k.name : "[ROOTTASK]");
      EXPECT_EQ(c.text(), k.line + stop + Prompt);
    }
}

TEST_F(Elf_image, LoadNamesTheRegionAndReleasesTheFile)
{
  Module m = module(program(0x40200000, false), "bin/kernel");
  uint64_t const file_end = m.end;
  // Guards the cases below: the file ends at 0x4c002100 and its last page at 0x4c003000. If both
  // were the same, "whole pages" and "exact extent" would test the same thing.
  ASSERT_NE(file_end & 0xfff, 0u);
  uint64_t const page_end = (file_end + 0xfff) & ~0xfffULL;

  struct Case
  {
    char const *name;
    std::vector<Region> file;     // how the file is recorded in `regions`
    std::vector<Region> left;     // what remains of it after the load
  };
  // The release covers the file's whole pages, but only within the file's own region. In "exact
  // extent" the neighbour starts at 0x4c002100, inside the last page, and must stay complete. In
  // the larger region the pages 0x4c000000 to 0x4c002fff are cut out and a piece remains on either
  // side.
  Case const cases[] = {
    { "whole pages", { Region(File_addr, page_end - 1, mod_region_name, Region::Root, 7) },
      {} },
    { "exact extent",
      { Region(File_addr, file_end - 1, mod_region_name, Region::Root, 7),
        Region(file_end, page_end + 0xfff, "next", Region::Root, 7) },
      { Region(file_end, page_end + 0xfff, "next", Region::Root, 7) } },
    { "inside a larger region",
      { Region(File_addr - 0x1000, page_end + 0xfff, mod_region_name, Region::Root, 7) },
      { Region(File_addr - 0x1000, File_addr - 1), Region(page_end, page_end + 0xfff) } },
    { "not recorded", {}, {} },
  };
  for (auto const &k : cases)
    {
      SCOPED_TRACE(k.name);
      SetUp();
      long offset;
      scan_elf(m, Region::Kern, &offset, 0, 0x200000);
      for (Region const &r : k.file)
        regions.add(r, false);
      // Renames the first segment's region after the scan, so that finding the module's name there
      // afterwards proves that the load sets it.
      regions.begin()[1].name("renamed");
      load_module(m, "[KERNEL]", offset);
      auto l = list();
      // Three entries precede the remains of the file: the loader and the two segments. The file's
      // address is above theirs, so what is left of it starts at index 3.
      ASSERT_EQ(l.size(), 3 + k.left.size());
      EXPECT_EQ(l[1].name(), m.name);   // named after the module again
      for (size_t i = 0; i < k.left.size(); ++i)
        {
          EXPECT_EQ(l[3 + i].begin(), k.left[i].begin());
          EXPECT_EQ(l[3 + i].end(), k.left[i].end());
        }
    }

  SetUp();
  Module unnamed = module(program(0x40200000, false), nullptr);
  long offset;
  scan_elf(unnamed, Region::Kern, &offset, 0, 0x200000);
  regions.begin()[1].name("renamed");
  load_module(unnamed, "[KERNEL]", offset);
  EXPECT_STREQ(regions.begin()[1].name(), ".[Unknown]");
}

TEST_F(Elf_image, LoadFailures)
{
  Elf_builder bad = program(0x40200000, false);
  // Machine 40 is 32-bit Arm, which the walker refuses like any other machine than AArch64.
  bad.e_machine = 40;
  struct Case
  {
    char const *name;
    Elf_builder b;
    // Whether the image is scanned first. The rejected file must not be, as the scan would already
    // stop on it, and "not reserved" leaves it out to reach the loader's own check.
    bool scan;
    std::string out;
  };
  // Without a dynamic section the scan reserves even addresses outside RAM, and the loader is what
  // refuses them. In the second case the text fills the last RAM page, 0x47fff000 to 0x47ffffff,
  // and passes; the data at 0x48001000 is reported. The binary range is printed with an exclusive
  // end, the RAM range with an inclusive one.
  Case const cases[] = {
    { "outside RAM", program(0x48000000, false), true,
      "  Loading kernel\n"
      "To be loaded binary region is out of memory region.\n"
      " Binary region: 48000000 - 48001000\n"
      "  RAM: 0000000040000000 - 0000000047ffffff: 131072kB\n"
      "Binary outside memory\n" },
    { "across the end of RAM", program(0x47fff000, false), true,
      "  Loading kernel\n"
      "To be loaded binary region is out of memory region.\n"
      " Binary region: 48001000 - 48002000\n"
      "  RAM: 0000000040000000 - 0000000047ffffff: 131072kB\n"
      "Binary outside memory\n" },
    { "not reserved", program(0x40200000, false), false,
      "  Loading kernel\n"
      "could not find 40200000\n"
      "Regions of list 'regions'\n"
      "    [ 40000000,  40100fff] {   101000} Boot   bootstrap\n"
      "Oops: region for module not found\n\n" },
    { "rejected file", bad, false,
      "  Loading kernel\nCan't load module (wrong ELF architecture)\n\n" },
  };
  for (auto const &k : cases)
    {
      SCOPED_TRACE(k.name);
      SetUp();
      Module m = module(k.b);
      long offset = 0;
      if (k.scan)
        scan_elf(m, Region::Kern, &offset, 0, 0x200000);
      c.clear();
      EXPECT_THROW(load_module(m, "[KERNEL]", offset), Rebooted);
      EXPECT_EQ(c.text(), k.out + Prompt);
    }
}

TEST_F(Elf_image, RelocatedImageLoadsBelowItsLinkAddress)
{
  // The data segment's link range is occupied; the first free block is 64 KiB lower.
  uint64_t const link = 0x40111000;
  // Sits exactly on the data segment's link range, 0x40111000 + 0x2000. The text's own range is
  // free, so the collision of one segment is enough to move the whole image to 0x40101000.
  regions.add(Region(0x40113000, 0x40113fff, "x", Region::Arch), false);
  Module m = module(program(link, true), "roottask");
  long offset = 0;
  scan_elf(m, Region::Root, &offset, 0, 0);
  EXPECT_EQ(offset, -0x10000);
  EXPECT_EQ(load_module(m, "[ROOTTASK]", offset), 0x40101010u);
  // The capture is not cleared between scan and load, so both lines are expected, the second with
  // a signed offset.
  EXPECT_EQ(c.text(), "  Scanning roottask\n  Loading roottask (offset -0x10000)\n");

  uint8_t const *text = phys_ptr<uint8_t const>(0x40101000);
  EXPECT_EQ(Bytes(text, text + 0x800), pattern(0x800, 1));
  EXPECT_EQ(Bytes(text + 0x2000, text + 0x2100), pattern(0x100, 2));
  auto l = list();
  // The loader, the two segments and the occupied region. That last one was added before the scan
  // and still comes behind the segments: the list is ordered by address, not by time of entry.
  ASSERT_EQ(l.size(), 4u);
  expect_region(l[1], 0x40101000, 0x40101fff, m.name, Region::Root, 7, true);
  expect_region(l[2], 0x40103000, 0x40103fff, m.name, Region::Root, 7, true);
}

TEST_F(Elf_image, EntryMustLieInALoadedSegment)
{
  // program(): loaded [link, link + 0x1000) and [link + 0x2000, link + 0x3000), a note inside
  // the first, an empty loadable segment at link + 0x10000. Relocated: linked at 0x40111000,
  // its data's link range occupied, loaded 64 KiB lower. An entry at p_vaddr where that is
  // not p_paddr lies outside what was loaded, for the pager and the root task too.
  uint64_t const link = 0x40200000, rlink = 0x40111000;
  // Moves only p_vaddr: the text gets 0x1000000 and the data 0x1002000, while p_paddr keeps the
  // load addresses. An entry of 0x1000010 is then right by virtual address but points to memory
  // that was not loaded.
  auto linked_high = [](Elf_builder b, uint64_t at) {   // linked at 0x1000000, loaded at `at`
    for (Phdr &p : b.phdrs)
      p.vaddr = p.vaddr - at + 0x1000000;
    return b;
  };
  Elf_builder none = program(link, false);
  none.phdrs = { none.phdrs[2] };                       // the note only: nothing loadable
  // A format that is completed in the loop with the relocated entry. Prompt can be part of it
  // because it contains no percent sign.
  std::string const stop = "Entry %lx of 'kernel' lies outside its loaded segments\n" + Prompt;
  struct Case
  {
    char const *what;
    Elf_builder b;
    Region::Type type;
    bool relocated;
    uint64_t entry;           // e_entry
    std::string out;          // behind the "  Loading " line: a format of the relocated entry
  };
  // Segment ends are exclusive: link + 0xfff is accepted and link + 0x1000 is not. The entry at
  // link + 0x800 has only a note around it once the loadable segments are gone, and a note does
  // not count. In the unloaded relocated case 0x40112010 becomes 0x40102010, in the gap between
  // text (up to 0x40101fff) and data (from 0x40103000).
  Case const cases[] = {
    { "first byte", program(link, false), Region::Kern, false, link, "" },
    { "last byte of a segment", program(link, false), Region::Kern, false, link + 0xfff, "" },
    { "second segment", program(link, false), Region::Kern, false, link + 0x2fff, "" },
    { "between the segments", program(link, false), Region::Kern, false, link + 0x1000, stop },
    { "behind the last one", program(link, false), Region::Kern, false, link + 0x3000, stop },
    { "below the first", program(link, false), Region::Kern, false, link - 1, stop },
    { "entry 0", program(link, false), Region::Kern, false, 0, stop },
    { "pager: entry 0", program(link, false), Region::Mempgr, false, 0, stop },
    { "in an empty loadable segment", program(link, false), Region::Kern, false, link + 0x10000, stop },
    { "root task without a loadable segment", none, Region::Root, false, link + 0x800, stop },
    { "relocated", program(rlink, true), Region::Kern, true, rlink + 0x10, "" },
    { "relocated, its link address unloaded", program(rlink, true), Region::Kern, true, rlink + 0x1010, stop },
    { "pager at its link addresses", linked_high(program(link, false), link), Region::Mempgr, false, 0x1000010, stop },
    { "root task at its link addresses", linked_high(program(link, false), link), Region::Root, false, 0x1002010, stop },
    { "kernel at its link addresses", linked_high(program(link, false), link), Region::Kern, false, 0x1000010, stop },
    { "pager loaded at its link address", linked_high(program(link, false), link), Region::Mempgr, false, link + 0x10, "" },
    { "relocated pager at its load address", linked_high(program(rlink, true), rlink), Region::Mempgr, true, rlink + 0x10, "" },
  };
  for (Case const &k : cases)
    {
      SCOPED_TRACE(k.what);
      SetUp();
      if (k.relocated)
        regions.add(Region(0x40113000, 0x40113fff, "x", Region::Arch), false);
      Elf_builder b = k.b;
      b.e_entry = k.entry;
      Module const m = module(b);
      long offset = 0;
      // The minimum alignment is 0 for the kernel too. With the 2 MiB used elsewhere it could not
      // move by just 64 KiB, and the offset expected next would be wrong.
      scan_elf(m, k.type, &offset, 0, 0);
      ASSERT_EQ(offset, k.relocated ? -0x10000 : 0);
      c.clear();
      uint64_t const entry = k.entry + offset;
      // A case that must stop is recognised by its expected text ending in the reboot prompt. The
      // accepted cases have an empty text and must return the entry with the offset added.
      if (k.out.ends_with(Prompt))
        EXPECT_THROW(load_module(m, "[KERNEL]", offset), Rebooted);
      else
        EXPECT_EQ(load_module(m, "[KERNEL]", offset), entry);
      char text[256];
      std::snprintf(text, sizeof(text), k.out.c_str(), (unsigned long)entry);
      EXPECT_EQ(c.text(), std::string("  Loading kernel") + (offset ? " (offset -0x10000)" : "")
                            + "\n" + text);
    }
}

// --- real-world files -----------------------------------------------------------------------

struct Readelf_load
{
  uint64_t offset, vaddr, paddr, filesz, memsz;
};

// The LOAD rows and the entry point as the cross toolchain's readelf reports them.
bool readelf(std::string const &path, std::vector<Readelf_load> *loads, uint64_t *entry)
{
  // The wide format keeps a LOAD row on one line, which the parser below needs, as it reads one
  // line at a time.
  std::string cmd = "aarch64-linux-gnu-readelf -lW '" + path + "' 2>/dev/null";
  FILE *p = popen(cmd.c_str(), "r");
  if (!p)
    return false;
  char line[512];
  while (fgets(line, sizeof line, p))
    {
      std::istringstream in(line);
      std::string word;
      in >> word;
      // The line reads "Entry point 0x...", so one more word is skipped before the number.
      // stoull() with base 16 accepts the 0x prefix.
      if (word == "Entry")
        {
          std::string point;
          in >> point >> word;
          *entry = std::stoull(word, nullptr, 16);
        }
      else if (word == "LOAD")
        {
          // The five columns after LOAD are file offset, virtual address, physical address, file
          // size and memory size, in the order of Readelf_load's fields. Flags and alignment are
          // left unread.
          std::string f[5];
          for (auto &x : f)
            in >> x;
          loads->push_back({ std::stoull(f[0], nullptr, 16), std::stoull(f[1], nullptr, 16),
                             std::stoull(f[2], nullptr, 16), std::stoull(f[3], nullptr, 16),
                             std::stoull(f[4], nullptr, 16) });
        }
    }
  // popen() succeeds even if the tool is missing, as it only starts a shell; the failure shows in
  // the exit status from pclose(). A run without LOAD rows counts as a failure too, and the caller
  // then skips the test.
  return pclose(p) == 0 && !loads->empty();
}

class Elf_oracle : public Elf_image, public ::testing::WithParamInterface<char const *> {};

// Compares the scan and the load of a real shared object with an independent reading of the same
// file: reserved ranges, entry, copied bytes and cleared tails must agree with what readelf
// prints.
TEST_P(Elf_oracle, LoadsLikeReadelfReports)
{
  std::string const path = GetParam();
  std::ifstream in(path, std::ios::binary);
  if (!in)
    GTEST_SKIP() << path << " not installed";
  Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<Readelf_load> loads;
  uint64_t entry = 0;
  if (!readelf(path, &loads, &entry))
    GTEST_SKIP() << "aarch64-linux-gnu-readelf not available";

  std::string const name = path.substr(path.rfind('/') + 1);
  Module m = place(file, File_addr, name.c_str());
  // Records the file as a module region of whole pages, with an inclusive end, so that the load
  // has something to release; the count at the end checks that it is gone.
  regions.add(Region(File_addr, ((m.end + 0xfff) & ~0xfffUL) - 1, mod_region_name,
                     Region::Root, 7), false);
  // Fills 4 MiB from the expected load address with a non-zero byte, so that the zeroes behind a
  // segment's file data must come from the loader.
  memset(phys_ptr(0x40110000), 0x5a, 0x400000);

  // Linked at 0, outside RAM, with a dynamic section: relocated to the first free 64 KiB
  // boundary, 0x40110000.
  long offset = 0;
  scan_elf(m, Region::Root, &offset, 0, 0);
  EXPECT_EQ(offset, 0x40110000);
  auto l = list();
  // The loader's region, one region per LOAD row and the file's region, which is still there
  // before the load.
  ASSERT_EQ(l.size(), 1 + loads.size() + 1);
  for (size_t i = 0; i < loads.size(); ++i)
    expect_region(l[1 + i], loads[i].paddr + offset, loads[i].paddr + offset + loads[i].memsz - 1,
                  m.name, Region::Root, 7, true);

  EXPECT_EQ(load_module(m, "[ROOTTASK]", offset), entry + offset);
  EXPECT_EQ(c.text(), "  Scanning " + name + "\n  Loading " + name + " (offset +0x40110000)\n");
  for (auto const &s : loads)
    {
      SCOPED_TRACE(s.offset);
      uint8_t const *dest = phys_ptr<uint8_t const>(s.paddr + offset);
      EXPECT_EQ(0, memcmp(dest, file.data() + s.offset, s.filesz));
      // The bytes between file size and memory size must read zero; for a segment with equal sizes
      // both sides are empty.
      EXPECT_EQ(Bytes(dest + s.filesz, dest + s.memsz), Bytes(s.memsz - s.filesz, 0));
    }
  EXPECT_EQ(regions.count(), 1 + loads.size());   // the file's region is released
}

// These libraries come with an arm64 cross toolchain. On a host without them the tests are
// skipped, not failed, so a passing run alone does not show that they were executed.
INSTANTIATE_TEST_SUITE_P(Elf_debian_arm64, Elf_oracle,
                         ::testing::Values("/usr/aarch64-linux-gnu/lib/libc.so.6",
                                           "/usr/aarch64-linux-gnu/lib/ld-linux-aarch64.so.1",
                                           "/usr/aarch64-linux-gnu/lib/libstdc++.so.6"));

} // namespace
