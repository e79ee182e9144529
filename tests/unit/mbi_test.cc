// The module information record built by construct_mbi.

#include <gtest/gtest.h>

#include "bm_payload.h"
#include "boot_modules.h"
#include "harness.h"
#include "region.h"
#include "test_text.h"

using namespace bm_test;
using zq_test::Rebooted;

namespace {

constexpr uint64_t Mod_addr = Mem_base + 0x100000;

struct ModuleInfoRecord : ::testing::Test
{
  zq_test::Console_capture c;
  Module_memory m;
  Boot_modules_image_mode mods;
  Image_builder b;
  Internal_module_list none;

  Layout setup()
  {
    Layout l = b.write();
    init_modules_infos();
    mods.reserve();
    // the record's block is the lowest free page of RAM; mark what lies behind the record
    std::memset(reinterpret_cast<void *>(Mem_base), 0xee, 0x3000);
    c.clear();
    return l;
  }
};

uint8_t const *bytes(uint64_t addr) { return reinterpret_cast<uint8_t const *>(addr); }

zqutil_zqmod_mod const *entries(zqutil_zqmod_info const *mbi)
{ return reinterpret_cast<zqutil_zqmod_mod const *>(mbi->mods); }

std::string cmdline(zqutil_zqmod_mod const &e)
{ return reinterpret_cast<char const *>(e.cmdline); }

// The string area as the record lays it out: each string, its NUL, zero bytes up to 8.
Bytes string_area(std::vector<std::string> const &strings)
{
  Bytes b;
  for (std::string const &s : strings)
    {
      b.insert(b.end(), s.begin(), s.end());
      b.resize(round_up(b.size() + 1, 8), 0);
    }
  return b;
}

struct Blob : Internal_module
{
  explicit Blob(char const *name, uint64_t start) : Internal_module(name), start(start) {}
  void fill(zqutil_zqmod_mod *e) override
  {
    cmdline_seen = e->cmdline;
    e->mod_start = start;
    e->mod_end = start + 0x1000;
    e->flags = 99;
  }
  uint64_t start;
  uint64_t cmdline_seen = 0;
};

} // namespace

TEST_F(ModuleInfoRecord, KernelPagerRootTaskFirstThenTheRest)
{
  b.add(Plain, "lib", 0x1000, {}, "lib 1 2");           // 7 characters: 8 bytes
  b.add(Kernel, "ostrel", 0x2345, {}, "ostrel -x");     // 9: 16
  b.add(Mempgr, "mempgr", 0x1000, {}, "mempgr12");      // 8: 16
  b.add(0xc, "cfg", 0x10);                              // kind 4
  b.add(0x13, "rt", 0x3000, {}, "rt -a -b c");          // kind 3, higher bits set
  b.add(Plain, "data", 0x1000);
  Layout l = setup();

  zqutil_zqmod_info *mbi = mods.construct_mbi(Mod_addr, none);

  ASSERT_EQ(reinterpret_cast<uint64_t>(mbi), Mem_base);
  for (unsigned i = 0; i < 16; ++i)
    EXPECT_EQ(bytes(Mem_base)[i], 0) << i;
  EXPECT_EQ(mbi->mods, Mem_base + 48);
  ASSERT_EQ(mbi->mods_count, 6u);
  for (unsigned i = 0x1c; i < 0x30; ++i)
    EXPECT_EQ(bytes(Mem_base)[i], 0) << i;

  struct Entry
  {
    unsigned index;
    uint64_t flags;
  } const expected[] = { { 1, 1 }, { 2, 2 }, { 4, 3 }, { 0, 0 }, { 3, 4 }, { 5, 0 } };
  uint64_t const strings = Mem_base + 48 + 6 * 32;
  Bytes const area = string_area({ "ostrel -x", "mempgr12", "rt -a -b c", "lib 1 2", "cfg", "data" });
  uint64_t const string_at[] = { 0, 16, 32, 48, 56, 64 };
  zqutil_zqmod_mod const *e = entries(mbi);
  for (unsigned k = 0; k < 6; ++k)
    {
      SCOPED_TRACE(k);
      unsigned i = expected[k].index;
      EXPECT_EQ(e[k].flags, expected[k].flags);
      EXPECT_EQ(e[k].mod_start, mods.module(i).start);
      EXPECT_EQ(e[k].mod_end - e[k].mod_start, b.mods[i].size);
      EXPECT_GE(e[k].mod_start, Mod_addr);
      EXPECT_EQ(e[k].cmdline, strings + string_at[k]);
      EXPECT_EQ(cmdline(e[k]), b.mods[i].cmdline);
      EXPECT_EQ(bytes(e[k].mod_start)[0], pattern(i, 0));
    }
  EXPECT_EQ(Bytes(bytes(strings), bytes(strings) + area.size()), area);
  // only the record's own bytes were cleared
  EXPECT_EQ(bytes(strings)[area.size()], 0xee);

  // the record's region and the one region of the moved modules
  ASSERT_EQ(regions.count(), 3u);
  Region const &r = regions.begin()[0];
  EXPECT_EQ(r.begin(), Mem_base);
  EXPECT_EQ(r.end(), Mem_base + 0xfff);
  EXPECT_STREQ(r.name(), ".mbi_rt");
  EXPECT_EQ(r.type(), Region::Root);
  EXPECT_EQ(r.sub_type(), 7);
  EXPECT_FALSE(r.map_flag());
  Region const &moved = regions.begin()[1];
  EXPECT_EQ(moved.name(), mod_region_name);
  EXPECT_EQ(moved.begin(), Mod_addr);
  EXPECT_EQ(moved.end(), Mod_addr + 0x9000 + 0x1000 - 1);
  EXPECT_EQ(moved.sub_type(), 7);

  EXPECT_EQ(c.text().substr(0, 41), "  Moving up to 6 modules behind 30100000\n");
  EXPECT_EQ(mods.module(0).start, Mod_addr);
  EXPECT_NE(l.data[0], Mod_addr);
}

TEST_F(ModuleInfoRecord, BlockSize)
{
  struct Case
  {
    unsigned count;
    unsigned cmdline_length;
    uint64_t size;   // of the record
    uint64_t block;  // of its region
  } const cases[] = {
    { 18, 3, 48 + 18 * 32 + 18 * 8, 0x1000 },
    { 20, 200, 48 + 20 * 32 + 20 * 208, 0x2000 },
  };
  for (Case const &k : cases)
    {
      SCOPED_TRACE(k.count);
      b.mods.clear();
      for (unsigned i = 0; i < k.count; ++i)
        b.add(i ? Plain : Kernel, "m", 0x100, {}, std::string(k.cmdline_length, 'a' + i));
      init_region_lists(~0ULL);
      ram.add(Region(Mem_base, Mem_base + Mem_size - 1, ".ram", Region::Ram));
      setup();

      zqutil_zqmod_info *mbi = mods.construct_mbi(Mod_addr, none);

      EXPECT_EQ(mbi->mods_count, k.count);
      Region const &r = regions.begin()[0];
      EXPECT_STREQ(r.name(), ".mbi_rt");
      EXPECT_EQ(r.end() - r.begin() + 1, k.block);
      EXPECT_EQ(bytes(Mem_base)[k.size - 1], 0);
      EXPECT_EQ(bytes(Mem_base)[k.size], 0xee);
      EXPECT_EQ(cmdline(entries(mbi)[k.count - 1]), std::string(k.cmdline_length, 'a' + k.count - 1));
    }
}

TEST_F(ModuleInfoRecord, InternalModulesComeLast)
{
  b.add(Kernel, "ostrel").add(Roottask, "rt");
  setup();
  Blob first("internal blob", 0x5000000), second("x", 0x6000000);
  Internal_module_list list;
  list.add(&first);
  list.add(&second);
  ASSERT_EQ(list.count, 2u);

  zqutil_zqmod_info *mbi = mods.construct_mbi(Mod_addr, list);

  ASSERT_EQ(mbi->mods_count, 4u);
  zqutil_zqmod_mod const *e = entries(mbi);
  uint64_t const strings = Mem_base + 48 + 4 * 32;
  EXPECT_EQ(e[2].cmdline, strings + 16);
  EXPECT_EQ(e[3].cmdline, strings + 32);
  EXPECT_EQ(first.cmdline_seen, e[2].cmdline);
  EXPECT_EQ(second.cmdline_seen, e[3].cmdline);
  EXPECT_EQ(cmdline(e[2]), "internal blob");
  EXPECT_EQ(cmdline(e[3]), "x");
  for (Blob const *blob : { &first, &second })
    {
      zqutil_zqmod_mod const &x = e[blob == &first ? 2 : 3];
      EXPECT_EQ(x.flags, 0u);
      EXPECT_EQ(x.mod_start, blob->start);
      EXPECT_EQ(x.mod_end, blob->start + 0x1000);
    }
  EXPECT_EQ(Bytes(bytes(strings), bytes(strings) + 40),
            string_area({ "ostrel", "rt", "internal blob", "x" }));
}

TEST_F(ModuleInfoRecord, OnlyInternalModules)
{
  setup();
  Blob blob("blob", 0x5000000);
  Internal_module_list list;
  list.add(&blob);

  zqutil_zqmod_info *mbi = mods.construct_mbi(Mod_addr, list);

  ASSERT_EQ(mbi->mods_count, 1u);
  EXPECT_EQ(cmdline(entries(mbi)[0]), "blob");
  EXPECT_EQ(c.text(), "  Moving up to 0 modules behind 30100000\n");
}

TEST_F(ModuleInfoRecord, NoModulesAtAll)
{
  setup();
  EXPECT_THROW(mods.construct_mbi(Mod_addr, none), Rebooted);
  EXPECT_EQ(zq_test::assertion_names(c.text()),
            assertion_text("src/boot_modules/mbi.cc", zq_test::source_line("src/boot_modules/mbi.cc", "zq_assert(mod_count >= 1)"),
                           "Boot_modules_image_mode::construct_mbi", "mod_count >= 1"));
}

TEST_F(ModuleInfoRecord, InternalCountMustMatchItsNodes)
{
  b.add(Kernel, "ostrel");
  setup();
  Blob blob("blob", 0x5000000);
  Internal_module_list list;
  list.first = &blob;
  list.count = 0;
  EXPECT_THROW(mods.construct_mbi(Mod_addr, list), Rebooted);
  EXPECT_NE(zq_test::assertion_names(c.text())
              .find(": Boot_modules_image_mode::construct_mbi: Assertion `nodes == internal.count' failed.\n"),
            std::string::npos);
}

TEST_F(ModuleInfoRecord, NoRamForTheRecord)
{
  b.add(Kernel, "ostrel");
  b.write();
  init_modules_infos();
  init_region_lists(~0ULL);
  ram.add(Region(Mem_base, Mem_base + 0xfff, ".ram", Region::Ram));
  regions.add(Region(Mem_base, Mem_base + 0x7ff, "fw", Region::Arch), false);

  EXPECT_THROW(mods.construct_mbi(Mod_addr, none), Rebooted);
  EXPECT_EQ(c.text(), panic_text("fatal: could not allocate MBI memory: 4096 bytes\n"));
}

TEST_F(ModuleInfoRecord, EmptyModuleStopsBeforeAnyMove)
{
  b.add(Kernel, "ostrel").add(Plain, "empty", 0);
  Layout l = b.write();
  init_modules_infos();

  EXPECT_THROW(mods.construct_mbi(Mod_addr, none), Rebooted);
  EXPECT_EQ(c.text(), panic_text("Module 1 'empty' empty, modules must not have zero size."));
  EXPECT_EQ(mods.module(0).start, l.data[0]);
}

TEST_F(ModuleInfoRecord, CommandLineAtAddressZero)
{
  b.add(Kernel, "ostrel").add(Plain, "nocmd").add(Roottask, "rt");
  Layout l = b.write();
  Image_builder::put64(l.record[1] + 0x40, 0 - l.record[1]);
  init_modules_infos();
  mods.reserve();
  c.clear();

  zqutil_zqmod_info *mbi = mods.construct_mbi(Mod_addr, none);

  zqutil_zqmod_mod const *e = entries(mbi);
  uint64_t const strings = Mem_base + 48 + 3 * 32;
  EXPECT_EQ(e[0].cmdline, strings);
  EXPECT_EQ(e[1].cmdline, strings + 8);  // the root task
  EXPECT_EQ(e[2].cmdline, 0u);
  EXPECT_EQ(e[2].mod_start, mods.module(1).start);
  EXPECT_EQ(mod_strings_end, l.strings_end);
}
