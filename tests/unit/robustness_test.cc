// Malformed input that the loader refuses with a message naming what is wrong and where:
// directories, records, strings, module data and attribute lists outside the image or the
// directory; ELF segments that wrap or lie outside the loaded kernel; KIP strings running out
// of the kernel; "-mem=" ranges past the top of the address space. (docs/robustness.md lists
// how each was found.)

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "bm_payload.h"
#include "pe_stand_in.h"
#include "elf.h"
#include "elf_builder.h"
#include "init_kip.h"
#include "region.h"
#include "startup_kernel_options.h"
#include "startup_options.h"

using zq_test::Rebooted;

namespace {

template <typename... Args>
std::string fmt(char const *format, Args... args)
{
  char buf[512];
  std::snprintf(buf, sizeof buf, format, args...);
  return buf;
}

// --- the module directory -------------------------------------------------------------------

struct Directory_faults : ::testing::Test
{
  zq_test::Console_capture c;
  bm_test::Module_memory m;
};

TEST_F(Directory_faults, RefusedBeforeAnythingIsRead)
{
  using bm_test::Image_builder;
  using bm_test::Layout;
  struct Case
  {
    char const *what;
    std::function<void(Image_builder &)> setup;           // before the builder writes
    std::function<std::string(Image_builder &, Layout const &)> spoil;  // after; the message
  };
  auto extent = [](Image_builder &b, Layout const &l) {
    return fmt("[%lx, %lx)", b.image, b.image + bm_test::round_up(l.end - b.image, 4096));
  };
  Case const cases[] = {
    { "no PE32+ header", nullptr,
      [](Image_builder &b, Layout const &) {
        Image_builder::put(b.image, "XX", 2);
        return fmt("Image at %lx: no PE32+ header with its size, the image's extent is unknown",
                   b.image);
      } },
    { "directory header behind the image's end",
      [](Image_builder &b) { b.image_size = 0x20000; },
      [](Image_builder &b, Layout const &l) {
        return fmt("Module directory header at %lx lies outside the image [%lx, %lx)", l.header,
                   b.image, b.image + 0x20000);
      } },
    { "module data in the part of the image that the firmware did not fill from the file",
      nullptr,
      [&](Image_builder &b, Layout const &l) {
        // the last section's VirtualSize ends in the pager's data: the rest of the image is zeros
        uint64_t const size = bm_test::round_up(l.end - b.image, 4096);
        uint64_t const cut = l.data[1] + 0x1000;
        zq_test::write_pe_stand_in(b.image, size, size, cut - b.image - zq_test::pe_section_start);
        return fmt("Module 1 'mempgr': data at %lx (8192 bytes) lie outside the image [%lx, %lx)",
                   l.data[1], b.image, cut);
      } },
    { "a directory header behind the sections' data (SizeOfRawData)", nullptr,
      [&](Image_builder &b, Layout const &l) {
        uint64_t const size = bm_test::round_up(l.end - b.image, 4096);
        zq_test::write_pe_stand_in(b.image, size, l.header - 8 - b.image);
        return fmt("Module directory header at %lx lies outside the image [%lx, %lx)", l.header,
                   b.image, l.header - 8);
      } },
    { "more records than the image holds", nullptr,
      [&](Image_builder &b, Layout const &l) {
        Image_builder::put32(l.header + 0x20, 0x10000000);
        return fmt("Module directory: 268435456 records at %lx (offset 38 from the header) do "
                   "not lie inside the image %s", l.header + 56, extent(b, l).c_str());
      } },
    { "records at an offset that wraps to below the image", nullptr,
      [&](Image_builder &b, Layout const &l) {
        uint64_t const below = b.image - 0x1000;
        Image_builder::put64(l.header + 0x30, below - l.header);
        return fmt("Module directory: 2 records at %lx (offset %lx from the header) do not lie "
                   "inside the image %s", below, below - l.header, extent(b, l).c_str());
      } },
    { "loader command line behind the image's end", nullptr,
      [&](Image_builder &b, Layout const &l) {
        Image_builder::put64(l.header + 0x28, 0x10000000);
        return fmt("Loader command line at %lx lies outside the image %s", l.header + 0x10000000,
                   extent(b, l).c_str());
      } },
    { "a name before the header (an offset that wraps)", nullptr,
      [&](Image_builder &, Layout const &l) {
        Image_builder::put64(l.record[1] + 0x38, 0 - 0x200);
        return fmt("Module 1: name at %lx lies before the module directory header at %lx",
                   l.record[1] - 0x200, l.header);
      } },
    { "a command line over a start_ofs (the module move rewrites it)", nullptr,
      [&](Image_builder &, Layout const &l) {
        Image_builder::put64(l.record[1] + 0x40, l.record[0] + 0x28 - l.record[1]);
        return fmt("Module 1 'mempgr': command line at %lx runs over a module "
                   "record's start_ofs or attr_ofs", l.record[0] + 0x28);
      } },
    { "a name from the record's start up to its start_ofs' first byte", nullptr,
      [&](Image_builder &, Layout const &l) {
        // the magic and the flags (kind 1 in its low bits) without a NUL, then start_ofs
        Image_builder::put64(l.record[0] + 0x20, 0xffffffffffffff01);
        Image_builder::put64(l.record[1] + 0x38, l.record[0] - l.record[1]);
        return fmt("Module 1: name at %lx runs over a module record's "
                   "start_ofs or attr_ofs", l.record[0]);
      } },
    { "a digest over an attr_ofs' last byte", nullptr,
      [&](Image_builder &, Layout const &l) {
        // an empty string: its NUL is the attr_ofs' last byte
        Image_builder::put64(l.record[1] + 0x48, l.record[0] + 0x5f - l.record[1]);
        return fmt("Module 1 'mempgr': first digest at %lx runs over a module "
                   "record's start_ofs or attr_ofs", l.record[0] + 0x5f);
      } },
    { "an attribute list over a start_ofs", nullptr,
      [&](Image_builder &, Layout const &l) {
        // in record 0's flags (kind 1 in 'A'): "ATTR", a record with an empty key and a
        // 9-byte value over start_ofs, the end byte in the size (0x1000)
        Image_builder::put64(l.record[0] + 0x20, 0x0009008052545441);
        Image_builder::put64(l.record[1] + 0x58, l.record[0] + 0x20 - l.record[1]);
        return fmt("Module 1 'mempgr': attribute list at %lx runs over a module "
                   "record's start_ofs or attr_ofs", l.record[0] + 0x20);
      } },
    { "a digest not ended inside the image",
      [](Image_builder &b) { b.mods.pop_back(); },
      [&](Image_builder &b, Layout const &l) {
        // the image ends on the last digest's NUL
        Image_builder::put32(b.image + 0x58 + 56, static_cast<uint32_t>(l.strings_end - 1 - b.image));
        return fmt("Module 0 'ostrel': second digest at %lx does not end inside the image, "
                   "which ends at %lx", l.digest2[0], l.strings_end - 1);
      } },
    { "module data behind the image's end", nullptr,
      [&](Image_builder &b, Layout const &l) {
        Image_builder::put64(l.record[0] + 0x28, l.end + 0x3000 - l.record[0]);
        return fmt("Module 0 'ostrel': data at %lx (4096 bytes) lie outside the image %s",
                   l.end + 0x3000, extent(b, l).c_str());
      } },
    { "module data running over the image's end", nullptr,
      [&](Image_builder &b, Layout const &l) {
        Image_builder::put32(l.record[1] + 0x30, 0x2001);
        return fmt("Module 1 'mempgr': data at %lx (8193 bytes) lie outside the image %s",
                   l.data[1], extent(b, l).c_str());
      } },
    { "an attribute offset behind the image's end", nullptr,
      [&](Image_builder &b, Layout const &l) {
        Image_builder::put64(l.record[1] + 0x58, l.end + 0x3000 - l.record[1]);
        return fmt("Module 1 'mempgr': attribute list at %lx lies outside the image %s",
                   l.end + 0x3000, extent(b, l).c_str());
      } },
    { "an attribute offset whose magic would run over the image's end", nullptr,
      [&](Image_builder &b, Layout const &l) {
        uint64_t const end = b.image + bm_test::round_up(l.end - b.image, 4096);
        Image_builder::put64(l.record[0] + 0x58, end - 3 - l.record[0]);
        return fmt("Module 0 'ostrel': attribute list at %lx lies outside the image %s", end - 3,
                   extent(b, l).c_str());
      } },
    { "an attribute list without its end byte before the image's end", nullptr,
      [&](Image_builder &b, Layout const &l) {
        uint64_t const end = b.image + bm_test::round_up(l.end - b.image, 4096);
        Image_builder::put(end - 6, "ATTR\x80\x00", 6);
        Image_builder::put64(l.record[0] + 0x58, end - 6 - l.record[0]);
        return fmt("Module 0 'ostrel': attribute list at %lx runs past the end of the image at %lx",
                   end - 6, end);
      } },
    { "the pager's record before the kernel's",
      [](Image_builder &b) { std::swap(b.mods[0], b.mods[1]); },
      [&](Image_builder &, Layout const &) {
        return std::string("Module 1 'ostrel': kernel behind module 0 'mempgr' of kind 2");
      } },
    { "the root task's record before the kernel's",
      [](Image_builder &b) { b.mods.insert(b.mods.begin(), b.mods[1]); b.mods[0].flags = Roottask; b.mods[0].name = "rt"; },
      [&](Image_builder &, Layout const &) {
        return std::string("Module 1 'ostrel': kernel behind module 0 'rt' of kind 3");
      } },
    { "an attribute record running past the image",
      [](Image_builder &b) {
        // key "nodes" and a four-byte value length (tag 0x88) of 0x10000
        b.mods[0].attrs = { 'A', 'T', 'T', 'R', 0x88, 5, 0, 0, 1, 0, 'n', 'o', 'd', 'e', 's', '0', 0 };
      },
      [&](Image_builder &b, Layout const &l) {
        return fmt("Module 0 'ostrel': attribute list at %lx runs past the end of the image at %lx",
                   l.attrs[0], b.image + bm_test::round_up(l.end - b.image, 4096));
      } },
    { "no strings behind the header", [](Image_builder &b) { b.mods.clear(); },
      [&](Image_builder &, Layout const &l) {
        Image_builder::put64(l.header + 0x28, 0 - l.header); // the loader's command line at 0: absent
        return fmt("Module directory at %lx: its strings end at 0, inside or before its header",
                   l.header);
      } },
  };
  for (Case const &k : cases)
    {
      SCOPED_TRACE(k.what);
      Image_builder b;
      b.add(Kernel, "ostrel").add(Mempgr, "mempgr", 0x2000);
      if (k.setup)
        k.setup(b);
      Layout l = b.write();
      std::string const message = k.spoil(b, l);
      mod_header = nullptr;
      c.clear();
      EXPECT_THROW(init_modules_infos(), Rebooted);
      EXPECT_EQ(c.text(), bm_test::panic_text(message));
    }
}

TEST_F(Directory_faults, ListsAndStringsUpToTheirEndsAreAccepted)
{
  // The last module's data end exactly at the image's end, an attribute list ends right
  // before the strings; a string at address 0 stays absent.
  bm_test::Image_builder b;
  b.add(Kernel, "ostrel").add(Roottask, "rt", 0x1234, bm_test::attr_list({ { "nodes", "1-2" } }));
  b.image_size = 0;
  bm_test::Layout l = b.write();
  bm_test::Image_builder::put32(b.image + 0x58 + 56, static_cast<uint32_t>(l.end - b.image));
  bm_test::Image_builder::put64(l.record[0] + 0x40, 0 - l.record[0]);
  init_modules_infos();
  Boot_modules_image_mode mods;
  EXPECT_EQ(mods.find_module(Roottask, 2), 1);
  EXPECT_EQ(mods.find_module(Roottask, 3), -1);
  EXPECT_EQ(mod_strings_end, l.strings_end);
  EXPECT_EQ(c.text(), "");
}

// A directory string may lie over the records' bytes that the module move leaves alone: the
// record's magic, its flags, its size. It is the same string after the move.
TEST_F(Directory_faults, StringsOverRecordBytesThatStayAreAccepted)
{
  bm_test::Image_builder b;
  b.add(Kernel, "ostrel").add(Mempgr, "mempgr", 0x2000);
  bm_test::Layout l = b.write();
  // the pager's command line: record 0's magic and flags (kind 1), up to start_ofs' first byte
  bm_test::Image_builder::put64(l.record[0] + 0x20, 0x00ffffffffffff01);
  bm_test::Image_builder::put64(l.record[1] + 0x40, l.record[0] - l.record[1]);
  std::string const cmdline = std::string(reinterpret_cast<char const *>(l.record[0]), 39);
  // the kernel's name: record 1's size2 (0x2000), the one byte 0x20
  bm_test::Image_builder::put64(l.record[0] + 0x38, l.record[1] + 0x35 - l.record[0]);
  init_region_lists(~0ULL);
  ram.add(Region(bm_test::Mem_base, bm_test::Mem_base + bm_test::Mem_size - 1, ".ram",
                 Region::Ram));
  init_modules_infos();
  EXPECT_EQ(c.text(), "");
  Boot_modules_image_mode mods;
  mods.reserve();
  zqutil_zqmod_info const *mbi = mods.construct_mbi(bm_test::Mem_base, Internal_module_list{});
  EXPECT_NE(mods.module(0).start, l.data[0]);   // moved: start_ofs rewritten
  EXPECT_STREQ(mods.module(0).name, " ");
  auto const *e = reinterpret_cast<zqutil_zqmod_mod const *>(mbi->mods);
  EXPECT_EQ(reinterpret_cast<char const *>(e[1].cmdline), cmdline);
  EXPECT_EQ(mod_info(1)->cmdline(), cmdline);
}

// An attribute list may lie outside the directory (another tool may put it behind the
// strings, before the header, behind or inside a module's data): one outside the modules' data
// stays reserved where it lies, one inside a module's data moves with it, so that the lookups
// after the move find what they found before, even when the old place has been written over.
// Bytes that are not "ATTR" are no list, wherever they are. A list over the loader or running
// out of a module's data into the next bytes (which the move does not carry) is refused by
// the overlap report.
TEST_F(Directory_faults, AttributeListsOutsideTheDirectoryAreKept)
{
  using bm_test::Image_builder;
  bm_test::Bytes const nodes1 = bm_test::attr_list({ { "nodes", "1" } });
  auto page_behind = [](uint64_t a) { return bm_test::round_up(a, 4096); };
  enum Kept { Refused, Reserved, Moved, No_list };
  struct Case
  {
    char const *what;
    // where the pager's list goes (written there); null: attr_ofs at bytes that are not
    // "ATTR" in the free page behind the strings
    std::function<uint64_t(Image_builder &, bm_test::Layout const &)> place;
    Kept kept;
    bool shared = false;      // the root task's record names the same list
  };
  Case const cases[] = {
    { "behind the strings, in the free page where the modules would move",
      [&](Image_builder &, bm_test::Layout const &l) { return page_behind(l.strings_end); }, Reserved },
    { "one list for two records",
      [&](Image_builder &, bm_test::Layout const &l) { return page_behind(l.strings_end); }, Reserved, true },
    { "in the payload before the header",
      [](Image_builder &, bm_test::Layout const &l) { return l.payload + 0x10; }, Reserved },
    { "not a list: other bytes behind the strings", nullptr, No_list },
    { "behind the last module",
      [](Image_builder &, bm_test::Layout const &l) { return l.end + 0x10; }, Reserved },
    { "in the data of a module, which moves",
      [](Image_builder &, bm_test::Layout const &l) { return l.data[2] + 0x100; }, Moved },
    { "at the end of a module's data",
      [&](Image_builder &, bm_test::Layout const &l) { return l.data[2] + 0x1000 - nodes1.size(); }, Moved },
    { "in the data of a module, for two records",
      [](Image_builder &, bm_test::Layout const &l) { return l.data[0] + 0x800; }, Moved, true },
    { "running from a module's data into the next page",
      [&](Image_builder &, bm_test::Layout const &l) { return l.data[2] + 0x1000 - nodes1.size() + 1; }, Refused },
    { "in the loader's own image",
      [](Image_builder &b, bm_test::Layout const &) { return b.image + 0x4000; }, Refused },
  };
  for (Case const &k : cases)
    {
      SCOPED_TRACE(k.what);
      init_region_lists(~0ULL);
      ram.add(Region(bm_test::Mem_base, bm_test::Mem_base + bm_test::Mem_size - 1, ".ram",
                     Region::Ram));
      Image_builder b;
      b.add(Kernel, "ostrel").add(Mempgr, "mempgr", 0x2000).add(Roottask, "rt");
      b.image_size = 0x40000;   // room behind the last module
      // a free page between the strings and the first module's data
      b.data_at = { { 0, page_behind(b.write().strings_end) + 0x1000 } };
      bm_test::Layout l = b.write();
      regions.add(Region(b.image, b.image + b.loader_size - 1, ".bootstrap", Region::Boot));
      uint64_t const list = k.place ? k.place(b, l) : page_behind(l.strings_end);
      if (k.place)
        Image_builder::put(list, nodes1.data(), nodes1.size());
      else
        Image_builder::put(list, "ATTX\x80\x05\x01nodes1\0", 14);
      Image_builder::put64(l.record[1] + 0x58, list - l.record[1]);
      if (k.shared)
        Image_builder::put64(l.record[2] + 0x58, list - l.record[2]);
      c.clear();
      init_modules_infos();
      Boot_modules_image_mode mods;
      if (k.kept == Refused)
        {
          EXPECT_THROW(mods.reserve(), Rebooted);
          EXPECT_NE(c.text().find("overlaps with"), std::string::npos);
          EXPECT_TRUE(c.text().ends_with(bm_test::panic_text("region overlap")));
          continue;
        }
      mods.reserve();
      EXPECT_EQ(c.text(), "");
      // reserved on its own where it lies, or as part of a module's data
      Region const *in = regions.contains(Region(list, list + nodes1.size() - 1));
      EXPECT_EQ(in && in->name() != mod_region_name, k.kept == Reserved);
      EXPECT_EQ(in && in->name() == mod_region_name, k.kept == Moved);
      auto lookups = [&] {
        // the pager's (and in the shared cases the root task's) list serves node 1 only
        EXPECT_EQ(mods.find_module(Mempgr, 0), k.kept == No_list ? 1 : -1);
        EXPECT_EQ(mods.find_module(Mempgr, 1), 1);
        EXPECT_EQ(mods.find_module(Roottask, 0), k.shared ? -1 : 2);
        EXPECT_EQ(mods.find_module(Roottask, 1), 2);
      };
      lookups();

      // the modules move to the lowest free page behind the strings; what is no longer
      // reserved may be written over
      mods.construct_mbi(page_behind(l.strings_end), Internal_module_list{});
      if (k.kept == Moved)
        {
          // free, or a moved module's (which has been copied over it)
          Region const *r = regions.find(Region(list, list + nodes1.size() - 1));
          EXPECT_TRUE(!r || r->name() == mod_region_name);
          if (!r)
            std::memset(reinterpret_cast<void *>(list), 0, nodes1.size());
        }
      lookups();
    }
}

// --- ELF images and the kernel's pages ------------------------------------------------------

using elf_test::Elf_builder;
using elf_test::Phdr;
using elf_test::Prompt;

constexpr uint64_t Ram_base = elf_test::Mem_base;
constexpr uint64_t Ram_end = Ram_base + 0xffffff;
constexpr uint64_t File_addr = Ram_base + 0x1000000;   // outside RAM, as a moved module's copy

struct Elf_faults : ::testing::Test
{
  zq_test::Console_capture c;
  zq_test::Mapped_memory mem{ Ram_base, 0x1100000 };

  void SetUp() override
  {
    init_region_lists(~0ULL);
    ram.add(Region(Ram_base, Ram_end, ".ram", Region::Ram), false);
  }

  Module file(std::vector<Phdr> phdrs, unsigned char const *attrs = nullptr)
  {
    Elf_builder b;
    b.phdrs = std::move(phdrs);
    return elf_test::place(b.build(), File_addr, "kernel", attrs);
  }
};

TEST_F(Elf_faults, SegmentsThatWrapOrCannotBePlaced)
{
  elf_test::Attr_list const reloc(std::vector<std::pair<std::string, std::string>>{ { "reloc", "y" } });
  struct Case
  {
    char const *what;
    std::vector<Phdr> phdrs;
    std::string message;
  } const cases[] = {
    { "a loadable segment running past the top of the address space",
      { { elf_test::Pt_load, elf_test::Pf_r, 0, 0, ~0ULL - 0xfff, 0, 0x2000, 0x1000 } },
      "  Scanning kernel\n\nCould not gather load section infos (segment memory range wraps "
      "around the end of the address space)\n" },
    { "a relocatable image spanning the whole address space",
      { { elf_test::Pt_load, elf_test::Pf_r, 0, 0, 0, 0, 0x1000, 0x1000 },
        { elf_test::Pt_load, elf_test::Pf_r, 0, 0, ~0ULL - 0xfff, 0, 0x1000, 0x1000 },
        { elf_test::Pt_dynamic, elf_test::Pf_r, 0, 0, 0x100, 0, 0x10, 8 } },
      "  Scanning kernel\nNot enough free memory to load binary\n" },
  };
  for (auto const &k : cases)
    {
      SCOPED_TRACE(k.what);
      SetUp();
      c.clear();
      long offset;
      EXPECT_THROW(scan_elf(file(k.phdrs, reloc.attrs()), Region::Kern, &offset, 0, 0x200000),
                   Rebooted);
      EXPECT_EQ(c.text(), k.message + Prompt);
    }
}

TEST_F(Elf_faults, KernelPagesOutsideTheLoadedKernel)
{
  // the kernel loaded at [Ram_base, +0x8000): its KIP at +0x1000, records at +0x2000
  uint64_t const kip_addr = Ram_base + 0x1000;
  regions.add(Region(Ram_base, Ram_base + 0x7fff, "kernel", Region::Kern), false);
  auto *kip = reinterpret_cast<zq_kernel_info_t *>(kip_addr);
  struct Case
  {
    char const *what;
    std::function<void()> call;
    std::string message;
  };
  auto kernel = [&](std::vector<Phdr> extra) {
    std::vector<Phdr> p = { { elf_test::Pt_load, elf_test::Pf_r, 0, 0, Ram_base, 0, 0x8000, 0x1000 } };
    p.insert(p.end(), extra.begin(), extra.end());
    return file(p);
  };
  Case const cases[] = {
    { "KIP segment behind the kernel",
      [&] { find_kip(kernel({ { elf_test::Pt_kip, elf_test::Pf_r, 0, 0, Ram_base + 0x8000, 0, 0x1000, 0x1000 } }), 0, 0); },
      fmt("KIP segment [%lx, %lx) lies outside the loaded kernel", Ram_base + 0x8000,
          Ram_base + 0x9000) },
    { "KIP segment running over the kernel's end",
      [&] { find_kip(kernel({ { elf_test::Pt_kip, elf_test::Pf_r, 0, 0, Ram_base + 0x7000, 0, 0x2000, 0x1000 } }), 0, 0); },
      fmt("KIP segment [%lx, %lx) lies outside the loaded kernel", Ram_base + 0x7000,
          Ram_base + 0x9000) },
    { "options segment of a kernel relocated the wrong way",
      [&] { find_kernel_options(kernel({ { elf_test::Pt_kopts, elf_test::Pf_r, 0, 0, Ram_base + 0x2000, 0, 0x180, 8 } }), -0x10000000L, kip, 0); },
      fmt("Kernel options segment [%lx, %lx) lies outside the loaded kernel",
          Ram_base + 0x2000 - 0x10000000, Ram_base + 0x2180 - 0x10000000) },
    { "no options segment, and the page behind the KIP is not the kernel's",
      [&] { find_kernel_options(kernel({}), 0, reinterpret_cast<zq_kernel_info_t *>(Ram_base + 0x7000), 0); },
      "  assuming kernel options directly following the KIP.\n"
      + fmt("Could not find kernel options page\n  the page behind the KIP, %p, lies outside "
            "the loaded kernel", reinterpret_cast<void *>(Ram_base + 0x8000)) },
  };
  for (auto const &k : cases)
    {
      SCOPED_TRACE(k.what);
      c.clear();
      EXPECT_THROW(k.call(), Rebooted);
      EXPECT_EQ(c.text(), k.message + "\n" + Prompt);
    }
}

TEST_F(Elf_faults, KipStringsOutsideTheLoadedKernel)
{
  using namespace std::string_literals;
  // a kernel of one page; its KIP at the start, the strings 0x200 bytes in
  uint64_t const kip_addr = Ram_base + 0x4000;
  regions.add(Region(kip_addr, kip_addr + 0xfff, "kernel", Region::Kern), false);
  auto *kip = reinterpret_cast<zq_kernel_info_t *>(kip_addr);
  char *strings = reinterpret_cast<char *>(kip_addr + 0x200);
  kip->strings_offset = 0x20;

  // the list's empty string would lie behind the kernel's last byte
  memset(strings, 'x', 0xe00);
  memcpy(strings, "Ostrel\0utest_opts=..\0"s.data(), 21);
  EXPECT_THROW(fill_utest_opts(kip, "k -utest_opts=ab"), Rebooted);
  EXPECT_EQ(c.text(), fmt("KIP strings at %lx run past the end of the loaded kernel at %lx\n",
                          kip_addr + 0x200, kip_addr + 0x1000) + Prompt);

  // a list that ends on the kernel's last byte is filled
  strings[0xdff] = 0;
  strings[0xdfe] = 0;
  c.clear();
  fill_utest_opts(kip, "k -utest_opts=ab");
  EXPECT_EQ(std::string(strings, 21), "Ostrel\0utest_opts=ab\0"s);
  EXPECT_EQ(c.text(), "");

  // the kernel's region elsewhere: the strings are not the kernel's
  init_region_lists(~0ULL);
  regions.add(Region(Ram_base, Ram_base + 0xfff, "kernel", Region::Kern), false);
  EXPECT_THROW(fill_utest_opts(kip, "k -utest_opts=ab"), Rebooted);
  EXPECT_EQ(c.text(), fmt("KIP strings at %lx lie outside the loaded kernel\n", kip_addr + 0x200)
                        + Prompt);
}

// --- the loader's command line ----------------------------------------------------------------

// (a range past the top stops the boot: options_test.cc)
TEST(Option_faults, MemRangeEndingOnTheLastByteIsARange)
{
  zq_test::Console_capture c;
  init_region_lists(~0ULL);
  EXPECT_TRUE(add_mem_options("bootstrap -mem=0x1000@0xfffffffffffff000"));
  ASSERT_EQ(ram.count(), 1u);
  EXPECT_EQ(ram.begin()->begin(), 0xfffffffffffff000ULL);
  EXPECT_EQ(ram.begin()->end(), ~0ULL - 1);   // the address limit (all ones) keeps the last byte
  EXPECT_EQ(c.text(), "  Limiting 'RAM' region   [fffffffffffff000, ffffffffffffffff] {     1000} to   [fffffffffffff000, fffffffffffffffe] {      fff} due to 17592186044415 MB address limit\n");
}

} // namespace
