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
    { "an attribute list in module data", nullptr,
      [&](Image_builder &, Layout const &l) {
        Image_builder::put(l.data[1], "ATTR\0", 5);
        Image_builder::put64(l.record[1] + 0x58, l.data[1] - l.record[1]);
        return fmt("Module 1 'mempgr': attribute list at %lx lies outside the module directory "
                   "[%lx, %lx)", l.data[1], l.header, l.strings_end);
      } },
    { "an attribute record running past the directory",
      [](Image_builder &b) {
        // key "nodes" and a four-byte value length (tag 0x88) of 0x10000
        b.mods[0].attrs = { 'A', 'T', 'T', 'R', 0x88, 5, 0, 0, 1, 0, 'n', 'o', 'd', 'e', 's', '0', 0 };
      },
      [&](Image_builder &, Layout const &l) {
        return fmt("Module 0 'ostrel': attribute list at %lx: the record at %lx (key 5, value "
                   "65536 bytes) runs past the end of the module directory at %lx",
                   l.attrs[0], l.attrs[0] + 4, l.strings_end);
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
      + fmt("Could not find kernel options page: %p, behind the KIP, lies outside the loaded "
            "kernel", reinterpret_cast<void *>(Ram_base + 0x8000)) },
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

TEST(Option_faults, MemRangePastTheTopIsIgnoredLikeOtherMalformedOnes)
{
  zq_test::Console_capture c;
  init_region_lists(~0ULL);
  EXPECT_FALSE(add_mem_options("bootstrap -mem=0x2000@0xfffffffffffff000"));
  EXPECT_EQ(ram.count(), 0u);
  // a range that ends on the last byte is a range
  EXPECT_TRUE(add_mem_options("bootstrap -mem=0x1000@0xfffffffffffff000 -mem=8K@0xffffffffffffe001"));
  ASSERT_EQ(ram.count(), 1u);
  EXPECT_EQ(ram.begin()->begin(), 0xfffffffffffff000ULL);
  EXPECT_EQ(ram.begin()->end(), ~0ULL - 1);   // the address limit (all ones) keeps the last byte
  EXPECT_EQ(c.text(), "  Limiting 'RAM' region   [fffffffffffff000, ffffffffffffffff] {     1000} to   [fffffffffffff000, fffffffffffffffe] {      fff} due to 17592186044415 MB address limit\n");
}

} // namespace
