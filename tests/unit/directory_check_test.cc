// The directory check over malformed images: the directory, its records, strings, module data
// and attribute lists outside the image or over the directory are refused with a message naming
// what is wrong and where, before anything is read; what lies up to its ends is accepted, and
// attribute lists outside the directory are kept where the lookups find them after the move.
// (docs/robustness.md lists how each was found.)

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "bm_payload.h"
#include "pe_stand_in.h"
#include "region.h"
#include "test_text.h"

using zq_test::Rebooted;
using zq_test::fmt;

namespace {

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

} // namespace
