// Malformed input that the loader refuses with a message naming what is wrong and where: ELF
// segments that wrap or lie outside the loaded kernel; KIP strings running out of the kernel;
// "-mem=" ranges past the top of the address space (the module directory's: directory_check_test.cc).
// (docs/robustness.md lists how each was found.)

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "elf.h"
#include "elf_builder.h"
#include "init_kip.h"
#include "region.h"
#include "startup_kernel_options.h"
#include "startup_options.h"
#include "test_text.h"

using zq_test::Rebooted;
using zq_test::fmt;

namespace {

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
