// A firmware's load of a PE32+ image as zqimage check makes it (tools/host_boot/pe_load.cc):
// each byte where the section table puts it, the same whether the file's pages are mapped
// (a flat layout) or copied; the base relocations applied with the load's delta; what a
// firmware refuses.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "boot_modules/pe32.h"
#include "pe_load.h"

namespace {

using Bytes = std::vector<uint8_t>;
using zq_host::Pe_load;
using zq_host::Pe_refused;

// Stores the low `width` bytes of v, lowest first, as PE fields are laid out. Nothing checks the
// range: at + width must lie within b.
void put(Bytes &b, uint64_t at, uint64_t v, unsigned width)
{
  for (unsigned i = 0; i < width; ++i)
    b[at + i] = uint8_t(v >> (8 * i));
}
uint64_t get(Bytes const &b, uint64_t at, unsigned width)
{
  uint64_t v = 0;
  for (unsigned i = 0; i < width; ++i)
    v |= uint64_t(b[at + i]) << (8 * i);
  return v;
}

// The first two fields place the section in memory, the last two in the file. The layout is flat
// where va and raw_ptr agree.
struct Section
{
  uint32_t va, vsize, raw_ptr, raw_size;
};

// A PE32+ image of `file_size` bytes, every byte nonzero but for the headers' fields.
constexpr uint64_t Pe = 0x40, Opt = Pe + pe32::opt, Opt_size = 0xf0, Table = Opt + Opt_size;
Bytes image(std::vector<Section> const &sections, uint32_t size_of_image, uint32_t headers, uint64_t file_size)
{
  Bytes b(file_size);
  // The lowest bit is set in each byte, so none is zero and a byte that should have been cleared,
  // or was not copied, differs from the expected zeros.
  for (uint64_t i = 0; i < file_size; ++i)
    b[i] = uint8_t(i * 7 + 1) | 1;
  // Fields not set below stay zero, ImageBase among them. The file must be long enough for the
  // headers and the whole section table, or this writes past the buffer.
  std::memset(b.data(), 0, Table + pe32::section_size * sections.size());
  b[0] = 'M', b[1] = 'Z';
  put(b, pe32::lfanew, Pe, 4);
  std::memcpy(&b[Pe], "PE\0\0", 4);
  put(b, Pe + 4, 0xaa64, 2);
  put(b, Pe + pe32::coff_sections, sections.size(), 2);
  // The size of the optional header tells a reader where the section table starts, so it has to
  // agree with Table.
  put(b, Pe + pe32::coff_opt_size, Opt_size, 2);
  put(b, Opt, pe32::opt_magic, 2);
  put(b, Opt + pe32::entry_point, 0x1000, 4);
  put(b, Opt + pe32::section_alignment, 0x1000, 4);
  put(b, Opt + pe32::opt_size_of_image, size_of_image, 4);
  put(b, Opt + pe32::size_of_headers, headers, 4);
  put(b, Opt + pe32::subsystem, 10, 2);   // a UEFI application
  put(b, Opt + pe32::num_rva_and_sizes, 16, 4);
  for (size_t i = 0; i < sections.size(); ++i)
    {
      uint64_t const s = Table + pe32::section_size * i;
      // Five characters without a NUL; the rest of the eight-byte name is zero from the memset.
      std::memcpy(&b[s], i ? ".data" : ".text", 5);
      put(b, s + pe32::sec_virtual_size, sections[i].vsize, 4);
      put(b, s + pe32::sec_virtual_address, sections[i].va, 4);
      put(b, s + pe32::sec_raw_size, sections[i].raw_size, 4);
      put(b, s + pe32::sec_raw_ptr, sections[i].raw_ptr, 4);
      // The first section is marked as readable, executable code, the later ones as readable,
      // writable initialised data.
      put(b, s + pe32::sec_characteristics, i ? 0xc0000040 : 0x60000020, 4);
    }
  return b;
}

TEST(Pe_load, EveryByteWhereTheSectionTableSays)
{
  struct Case
  {
    char const *what;
    // In the first row .text has 0x800 bytes in the file for 0x1000 in memory, so its second half
    // must be zero, while .data has 0x1000 in the file and room for 0x600, so the rest must not
    // show up in memory.
    std::vector<Section> sections;
    uint32_t headers;
  } const cases[] = {
    { "flat: gaps, a section shorter in memory than in the file, one longer",
      { { 0x1000, 0x1000, 0x1000, 0x800 }, { 0x3000, 0x600, 0x3000, 0x1000 } }, 0x400 },
    { "flat: VirtualSize 0 (all of SizeOfRawData)", { { 0x1000, 0, 0x1000, 0x2200 } }, 0x1000 },
    { "another layout: data from other file offsets",
      { { 0x1000, 0x1000, 0x2000, 0x1000 }, { 0x2000, 0x2000, 0x400, 0x1800 } }, 0x400 },
  };
  for (Case const &c : cases)
    {
      SCOPED_TRACE(c.what);
      Bytes const file = image(c.sections, 0x4000, c.headers, 0x4000);
      Pe_load const l = zq_host::plan_pe_load(file.data(), file.size());
      // what the firmware leaves: the headers, each section's min(raw, memory) bytes, zeros
      Bytes want(0x4000);
      std::memcpy(want.data(), file.data(), c.headers);
      for (Section const &s : c.sections)
        {
          // A VirtualSize of 0 means the size of the raw data: 0x2200 bytes in the second row.
          uint32_t const mem = s.vsize ? s.vsize : s.raw_size;
          std::memcpy(&want[s.va], &file[s.raw_ptr], std::min(mem, s.raw_size));
        }
      // The first section is enough to tell the layouts of this table apart; in the third row it
      // is mapped at 0x1000 and stored at 0x2000.
      bool const flat = c.sections[0].va == c.sections[0].raw_ptr;
      EXPECT_EQ(l.flat, flat);
      EXPECT_EQ(l.size_of_image, 0x4000u);
      // The target starts as zeros, so this path checks that the pieces land in the right place
      // and nothing else is written.
      Bytes copied(0x4000);
      zq_host::copy_pieces(l, file.data(), copied.data());
      EXPECT_EQ(copied, want);
      if (flat)
        {
          // Here memory starts as the file itself, as with mapped pages, and the bytes that belong
          // to no piece have to be cleared, such as 0x400 to 0x1000 between headers and .text in
          // the first row. This works only where file offsets equal addresses.
          Bytes mapped = file;
          zq_host::clear_uncopied(l, mapped.data(), mapped.size());
          EXPECT_EQ(mapped, want);
        }
      // With a single section, which is code, there is no data and the expected value is 0.
      EXPECT_EQ(l.data_begin, c.sections.size() > 1 ? c.sections[1].va : 0u);
    }
}

TEST(Pe_load, BaseRelocationsWithTheLoadsDelta)
{
  // The layout is flat, so the same number serves as file offset and as address. The directory at
  // 0x1800 and the patched page at 0x2000 both lie in the one section.
  Bytes b = image({ { 0x1000, 0x2000, 0x1000, 0x2000 } }, 0x3000, 0x1000, 0x3000);
  put(b, Opt + 24, 0x10000000, 8);                        // ImageBase
  // Entry 5 of the data directories, each of 8 bytes: an address, then a size.
  put(b, Opt + pe32::data_dirs + 8 * 5, 0x1800, 4);   // the base relocation directory
  put(b, Opt + pe32::data_dirs + 8 * 5 + 4, 20, 4);
  // one block for page 0x2000: HIGH, LOW, HIGHLOW, DIR64, ABSOLUTE padding
  put(b, 0x1800, 0x2000, 4);
  // The block's size counts its header of 8 bytes and six entries of 2 bytes.
  put(b, 0x1804, 20, 4);
  // The top four bits are the type and the low twelve the offset in the page: 0xa008 is type 10,
  // DIR64, at 0x2008.
  uint16_t const entries[] = { 0x1000, 0x2002, 0x3004, 0xa008, 0x0000, 0x0000 };
  for (unsigned i = 0; i < 6; ++i)
    put(b, 0x1808 + 2 * i, entries[i], 2);
  put(b, 0x2000, 0x1111, 2);
  put(b, 0x2002, 0x2222, 2);
  put(b, 0x2004, 0x33333333, 4);
  put(b, 0x2008, 0x4444444444444444, 8);
  Pe_load const l = zq_host::plan_pe_load(b.data(), b.size());
  Bytes mem(0x3000);
  zq_host::copy_pieces(l, b.data(), mem.data());
  Bytes const before = mem;
  // The delta is 0, so memory must stay as it was, and the next call still starts from the linked
  // values.
  zq_host::apply_base_relocations(l, mem.data(), 0x10000000);   // at ImageBase: nothing
  EXPECT_EQ(mem, before);
  zq_host::apply_base_relocations(l, mem.data(), 0x12345000);   // delta 0x2345000
  // HIGH adds the upper half of the delta's 32 bits, 0x0234, and LOW the lower half, 0x5000. The
  // wider types add the whole delta.
  EXPECT_EQ(get(mem, 0x2000, 2), 0x1111u + 0x0234);
  EXPECT_EQ(get(mem, 0x2002, 2), 0x2222u + 0x5000);
  EXPECT_EQ(get(mem, 0x2004, 4), 0x33333333u + 0x2345000);
  EXPECT_EQ(get(mem, 0x2008, 8), 0x4444444444444444u + 0x2345000);
  // The four patched fields fill 0x2000 to 0x200f. A changed byte behind them would mean a wrong
  // width or a padding entry that was applied.
  for (uint64_t a = 0x2010; a < 0x3000; ++a)
    ASSERT_EQ(mem[a], before[a]) << std::hex << a;
}

TEST(Pe_load, WhatTheFirmwareRefuses)
{
  Bytes const good = image({ { 0x1000, 0x2000, 0x1000, 0x2000 } }, 0x3000, 0x1000, 0x3000);
  struct Case
  {
    char const *what;
    // Each change works on a fresh copy of an image that is accepted as it is, so the refusal
    // comes from that change alone. Bad relocations are reported while planning, before memory is
    // touched.
    void (*change)(Bytes &);
    std::string why;
  } const cases[] = {
    { "another machine", [](Bytes &b) { put(b, Pe + 4, 0x8664, 2); }, "machine type 0x8664, not AArch64 (0xaa64)" },
    { "a PE32 header", [](Bytes &b) { put(b, Opt, 0x10b, 2); }, "no PE32+ optional header" },
    { "a runtime driver", [](Bytes &b) { put(b, Opt + pe32::subsystem, 12, 2); }, "subsystem 12, not a UEFI application (10)" },
    { "the entry at SizeOfImage", [](Bytes &b) { put(b, Opt + pe32::entry_point, 0x3000, 4); },
      "entry point 0x3000 lies outside the image (SizeOfImage 0x3000)" },
    { "SizeOfImage 0", [](Bytes &b) { put(b, Opt + pe32::opt_size_of_image, 0, 4); }, "SizeOfImage is 0" },
    { "the headers over the section", [](Bytes &b) { put(b, Opt + pe32::size_of_headers, 0x1800, 4); },
      "section .text [0x1000, 0x3000) lies outside the image's [0x1800, 0x3000) behind its headers" },
    { "a section behind SizeOfImage", [](Bytes &b) { put(b, Table + 8, 0x2001, 4); },
      "section .text [0x1000, 0x3001) lies outside the image's [0x1000, 0x3000) behind its headers" },
    { "a section's data past the file", [](Bytes &b) { b.resize(0x2fff); },
      "section .text: its data in the file [0x1000, 0x3000) run past the file's end (0x2fff)" },
    { "a type-5 relocation", [](Bytes &b) { put(b, Opt + pe32::data_dirs + 8 * 5, 0x1800, 4); put(b, Opt + pe32::data_dirs + 8 * 5 + 4, 12, 4);
                                            // A directory of 12 bytes holds the block's header and
                                            // two entries. 0x5010 is type 5 at offset 0x010 of
                                            // page 0x2000, hence 0x2010 in the message.
                                            put(b, 0x1800, 0x2000, 4); put(b, 0x1804, 12, 4); put(b, 0x1808, 0x5010, 2);
                                            put(b, 0x180a, 0, 2); },
      "base relocation of type 5 at 0x2010, which the firmware does not apply" },
    { "a relocation block of 0 bytes", [](Bytes &b) { put(b, Opt + pe32::data_dirs + 8 * 5, 0x1800, 4); put(b, Opt + pe32::data_dirs + 8 * 5 + 4, 12, 4);
                                                       // A block of size 0 would never move a walk through
                                                       // the directory forward. The directory ends at
                                                       // 0x1800 + 12 = 0x180c.
                                                       put(b, 0x1800, 0x2000, 4); put(b, 0x1804, 0, 4); },
      "base relocation block at 0x1800 of 0x0 bytes does not fit the directory (up to 0x180c)" },
    { "a DIR64 relocation over the image's end", [](Bytes &b) { put(b, Opt + pe32::data_dirs + 8 * 5, 0x1800, 4); put(b, Opt + pe32::data_dirs + 8 * 5 + 4, 12, 4);
                                                                 // 0xaffc is a DIR64 entry at 0x2ffc. Its address
                                                                 // lies inside the image, but its 8 bytes would reach
                                                                 // 0x3004, past SizeOfImage.
                                                                 put(b, 0x1800, 0x2000, 4); put(b, 0x1804, 12, 4); put(b, 0x1808, 0xaffc, 2);
                                                                 put(b, 0x180a, 0, 2); },
      "base relocation at 0x2ffc lies outside the image (SizeOfImage 0x3000)" },
  };
  EXPECT_NO_THROW(zq_host::plan_pe_load(good.data(), good.size()));
  for (Case const &c : cases)
    {
      SCOPED_TRACE(c.what);
      Bytes b = good;
      c.change(b);
      try
        {
          zq_host::plan_pe_load(b.data(), b.size());
          ADD_FAILURE() << "not refused";
        }
      catch (Pe_refused const &e)
        {
          EXPECT_EQ(e.what(), c.why);
        }
    }
  // stripped relocations: refused only where the image does not lie at its ImageBase
  Bytes stripped = good;
  // The lowest bit of the COFF characteristics says that the relocations are stripped. Planning
  // accepts this, because the load address is not known until the relocations are applied.
  put(stripped, Pe + 22, 0x207, 2);
  Pe_load const l = zq_host::plan_pe_load(stripped.data(), stripped.size());
  Bytes mem(0x3000);
  // ImageBase is 0 in this image, so a load at 0 needs no relocation.
  EXPECT_NO_THROW(zq_host::apply_base_relocations(l, mem.data(), 0));
  try
    {
      zq_host::apply_base_relocations(l, mem.data(), 0x40000000);
      ADD_FAILURE() << "stripped: not refused";
    }
  catch (Pe_refused const &e)
    {
      EXPECT_STREQ(e.what(), "its base relocations are stripped and it is linked at ImageBase 0x0, not at "
                             "0x40000000 where the firmware loads it");
    }
}

} // namespace
