// docs/kernel-interface.md against the code: every row of its layout tables (marked
// "<!-- layout: NAME -->") names a field at the offset and of the size the structures of
// zq/boot.h (the kernels' header, on which the loader builds its own) have, every field of those structures has its row, and every number a row's meaning states is
// the code's; the tables of values (marked "<!-- values: NAME -->": module kinds, descriptor
// types, the loader's flag bits) are the code's constants; the descriptor types, sub-types and
// map flags the doc gives each kind of memory are those a host boot writes; the kernel
// command-line table is the loader's option table; and the numbers the text states are the
// code's.

#include <gtest/gtest.h>

#include <cstddef>
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <tuple>
#include <sstream>
#include <string>
#include <vector>

#include "ARCH-arm64/board_qemu_virt.h"
#include "ARCH-arm64/board_zynqmp.h"
#include "firmware_memory.h"
#include "boot_harness.h"
#include "boot_modules.h"
#include "elf.h"
#include "harness.h"
#include "init_kip.h"
#include "platform.h"
#include "startup_kernel_options.h"
#include "startup_options.h"
#include "zq/boot.h"

namespace {

// Both sides of the comparison use this type: layouts fills it from the compiled structures, the
// layout test from the document's cells. The name joins the two.
struct Field
{
  std::string name;
  size_t offset, size;
};

// The member's own identifier becomes the name, so renaming a member changes the row name expected
// in the document. offsetof and sizeof need no object of the type.
#define FIELD(type, field) Field{ #field, offsetof(type, field), sizeof(type::field) }

std::map<std::string, std::vector<Field>> const layouts = {
  { "kip",
    { FIELD(zq_kip, magic), FIELD(zq_kip, version),
      FIELD(zq_kip, strings_offset), FIELD(zq_kip, node),
      FIELD(zq_kip, mempgr_ip), FIELD(zq_kip, roottask_ip),
      FIELD(zq_kip, mem_desc_offset), FIELD(zq_kip, mbi_address),
      FIELD(zq_kip, platform_name), FIELD(zq_kip, midr),
      FIELD(zq_kip, mpidr), FIELD(zq_kip, revidr), FIELD(zq_kip, id_pfr0),
      FIELD(zq_kip, id_pfr1), FIELD(zq_kip, id_dfr0), FIELD(zq_kip, id_afr0),
      FIELD(zq_kip, id_mmfr0), FIELD(zq_kip, id_mmfr1),
      FIELD(zq_kip, id_mmfr2), FIELD(zq_kip, id_mmfr3),
      FIELD(zq_kip, id_isar0), FIELD(zq_kip, id_isar1),
      FIELD(zq_kip, id_isar2), FIELD(zq_kip, id_isar3),
      FIELD(zq_kip, id_isar4), FIELD(zq_kip, id_isar5),
      FIELD(zq_kip, id_isar6), FIELD(zq_kip, id_aa64dfr0),
      FIELD(zq_kip, id_aa64dfr1), FIELD(zq_kip, id_aa64isar0),
      FIELD(zq_kip, id_aa64isar1), FIELD(zq_kip, id_aa64isar2),
      FIELD(zq_kip, id_aa64mmfr0), FIELD(zq_kip, id_aa64mmfr1),
      FIELD(zq_kip, id_aa64pfr0), FIELD(zq_kip, id_aa64pfr1) } },
  { "mem_desc", { FIELD(zq_mem_desc, l), FIELD(zq_mem_desc, h) } },
  { "kernel_options",
    { FIELD(zq_kernel_options, magic), FIELD(zq_kernel_options, version), FIELD(zq_kernel_options, flags),
      FIELD(zq_kernel_options, kmemsize), FIELD(zq_kernel_options, uart), FIELD(zq_kernel_options, platform_word),
      FIELD(zq_kernel_options, xdb_cmd), FIELD(zq_kernel_options, tbuf_entries), FIELD(zq_kernel_options, out_buf),
      FIELD(zq_kernel_options, node) } },
  { "uart",
    { FIELD(zq_uart_config, reserved), FIELD(zq_uart_config, base_baud),
      FIELD(zq_uart_config, baud), FIELD(zq_uart_config, irq), FIELD(zq_uart_config, flags),
      FIELD(zq_uart_config, access_type), FIELD(zq_uart_config, base_address) } },
  { "mbi",
    { FIELD(zqutil_zqmod_info, reserved0), FIELD(zqutil_zqmod_info, mods),
      FIELD(zqutil_zqmod_info, mods_count), FIELD(zqutil_zqmod_info, reserved1) } },
  { "mbi_mod",
    { FIELD(zqutil_zqmod_mod, flags), FIELD(zqutil_zqmod_mod, mod_start), FIELD(zqutil_zqmod_mod, mod_end),
      FIELD(zqutil_zqmod_mod, cmdline) } },
};

#undef FIELD

// Strips plain spaces; a tab stays. The argument is a copy, so the caller's string is unchanged.
std::string trim(std::string s)
{
  // The empty() test comes first because a cell of nothing but spaces is used up here, and front()
  // needs a character.
  while (!s.empty() && s.front() == ' ')
    s.erase(0, 1);
  while (!s.empty() && s.back() == ' ')
    s.pop_back();
  return s;
}

// "`magic`" has 7 characters and becomes the 5 from index 1. A lone backtick is first and last
// character at once, hence the size test; text without both quotes is returned as it is.
std::string unquote(std::string s)
{
  return s.size() >= 2 && s.front() == '`' && s.back() == '`' ? s.substr(1, s.size() - 2) : s;
}

std::string const doc_path = std::string(ZQ_SOURCE_DIR) + "/docs/kernel-interface.md";

// The data rows of every table behind a "<!-- layout: NAME -->" or "<!-- values: NAME -->"
// line, by NAME: their cells.
std::map<std::string, std::vector<std::vector<std::string>>> doc_tables()
{
  std::ifstream in(doc_path);
  EXPECT_TRUE(in) << "docs/kernel-interface.md";
  std::map<std::string, std::vector<std::vector<std::string>>> tables;
  std::string line, current;
  unsigned row = 0;
  while (std::getline(in, line))
    {
      std::smatch m;
      if (std::regex_match(line, m, std::regex("<!-- (layout|values): ([a-z_]+) -->")))
        {
          current = m[2];   // (tables of one name are one table)
          row = 0;
          continue;
        }
      if (current.empty())
        continue;
      if (line.empty() || line[0] != '|')
        {
          current.clear();
          continue;
        }
      if (row++ < 2)  // the header and its separator
        continue;
      std::vector<std::string> cells;
      std::stringstream ss(line.substr(1));
      for (std::string c; std::getline(ss, c, '|');)
        cells.push_back(trim(c));
      tables[current].push_back(cells);
    }
  return tables;
}

// The numbers a text states, in order: hexadecimal (0x...) and decimal words.
std::vector<uint64_t> numbers(std::string const &text)
{
  std::vector<uint64_t> v;
  std::regex const number(R"(\b(0x[0-9a-fA-F]+|[0-9]+)\b)");
  for (std::sregex_iterator i(text.begin(), text.end(), number), e; i != e; ++i)
    v.push_back(std::strtoull(i->str().c_str(), nullptr, 0));
  return v;
}

// The lowest and highest bit of a mask.
std::vector<uint64_t> bit_range(uint64_t mask)
{
  return { uint64_t(__builtin_ctzll(mask)), uint64_t(63 - __builtin_clzll(mask)) };
}

// The bits of word 0 of a memory descriptor that an accessor reads: the lowest and highest bit
// whose setting changes what it returns.
template <typename Get>
std::vector<uint64_t> desc_bits(Get get)
{
  uint64_t mask = 0;
  for (unsigned b = 0; b < 64; ++b)
    {
      Mem_desc d{ 1ULL << b, 0 }, z{ 0, 0 };
      if (get(d) != get(z))
        mask |= 1ULL << b;
    }
  return bit_range(mask);
}

// What the loader writes into the UART record on a board (its clock, baud rate, IRQ, base).
Kernel_uart_config board_uart(Board_description const &board)
{
  zq_test::Console_capture c;
  uint32_t const flags = loader_kernel_option_flags;
  Platform_arm::set_kernel_uart_config(board);
  Kernel_uart_config u = kernel_uart_config;
  kernel_uart_config = {};
  loader_kernel_option_flags = flags;
  return u;
}

}

TEST(Kernel_interface_doc, LayoutTablesMatchTheLoadersStructures)
{
  auto const tables = doc_tables();
  for (auto const &[name, fields] : layouts)
    {
      // A failed ASSERT leaves the whole test, so the remaining layouts are not compared then.
      ASSERT_TRUE(tables.count(name)) << "no table for layout " << name;
      std::map<std::string, Field> documented;
      for (auto const &cells : tables.at(name))
        {
          ASSERT_GE(cells.size(), 3u) << name;
          // The columns are offset, size and name. Base 0 takes 0x1c as well as 28, but reads 010
          // as 8; a cell without a number becomes 0.
          Field f{ unquote(cells[2]), std::strtoul(cells[0].c_str(), nullptr, 0), std::strtoul(cells[1].c_str(), nullptr, 0) };
          // emplace keeps the first row of a name and reports a second one through its bool.
          EXPECT_TRUE(documented.emplace(f.name, f).second) << name << ": " << f.name << " twice";
        }
      for (Field const &f : fields)
        {
          auto it = documented.find(f.name);
          if (it == documented.end())
            {
              ADD_FAILURE() << name << ": field " << f.name << " has no row";
              continue;
            }
          EXPECT_EQ(it->second.offset, f.offset) << name << ": offset of " << f.name;
          EXPECT_EQ(it->second.size, f.size) << name << ": size of " << f.name;
          // Matched rows are removed, so what is left after the loop is rows without a field.
          documented.erase(it);
        }
      for (auto const &[doc_name, f] : documented)
        ADD_FAILURE() << name << ": row " << doc_name << " names no field of the structure";
    }
}

TEST(Kernel_interface_doc, CommandLineTableIsTheLoadersOptionTable)
{
  auto const tables = doc_tables();
  ASSERT_TRUE(tables.count("kernel_cmdline"));
  auto const &rows = tables.at("kernel_cmdline");
  // Equal sizes are required before the loop, which uses one index for both tables; the order of
  // the rows therefore matters too.
  ASSERT_EQ(rows.size(), size_t(Kernel_option_rows));
  for (unsigned i = 0; i < Kernel_option_rows; ++i)
    {
      // The loader's names begin with the space that must precede an option, as in " -wait"; the
      // document leaves it out.
      EXPECT_EQ(" " + unquote(rows[i].at(0)), kernel_option_table[i].name) << "row " << i;
      EXPECT_EQ(std::strtoul(rows[i].at(1).c_str(), nullptr, 0), kernel_option_table[i].flag) << rows[i].at(0);
    }
}

// Every number in the meaning column of a layout table is the code's: the magic numbers, the
// units, the limits, the module kinds, the boards' UART records.
TEST(Kernel_interface_doc, LayoutTablesStateTheCodesValues)
{
  Kernel_uart_config const z = board_uart(zynqmp_board);
  Kernel_uart_config const q = board_uart(qemu_virt_board);
  ASSERT_EQ(z.baud, q.baud);   // one rate in the table
  Kernel_options const o{};
  std::vector<uint64_t> l_bits;
  for (auto const &b : { desc_bits([](Mem_desc const &d) { return d.type(); }),
                         desc_bits([](Mem_desc const &d) { return d.sub_type(); }),
                         desc_bits([](Mem_desc const &d) { return uint64_t(d.map_flag()); }),
                         desc_bits([](Mem_desc const &d) { return d.start(); }) })
    l_bits.insert(l_bits.end(), b.begin(), b.end());
  l_bits.erase(l_bits.begin() + 5);   // the map flag is one bit: "bit 8"

  std::map<std::pair<std::string, std::string>, std::vector<uint64_t>> const want = {
    { { "kip", "magic" }, { ZQ_KIP_MAGIC } },
    // "bits 16-23 are free": the bits the version mask leaves out
    { { "kip", "version" }, { ZQ_KIP_VERSION, bit_range(~ZQ_KIP_VERSION_MASK & 0xffffffff)[0],
                              bit_range(~ZQ_KIP_VERSION_MASK & 0xffffffff)[1] } },
    { { "kip", "strings_offset" }, { 16, ZQ_KIP_PAGE_STRINGS / 16, ZQ_KIP_PAGE_STRINGS } },
    { { "kip", "node" }, { 0 } },
    { { "kip", "mempgr_ip" }, { 0 } },
    { { "kip", "roottask_ip" }, { 0 } },
    { { "kip", "mem_desc_offset" }, { ZQ_KIP_PAGE_MEM_DESC, ZQ_KIP_PAGE_MEM_DESCS } },
    { { "mem_desc", "l" }, l_bits },
    { { "mem_desc", "h" }, { desc_bits([](Mem_desc const &d) { return d.start(); })[0] } },
    { { "kernel_options", "magic" }, { ZQ_KOPT_MAGIC } },
    { { "kernel_options", "version" }, { ZQ_KOPT_VERSION } },
    { { "kernel_options", "platform_word" }, { 0 } },
    { { "kernel_options", "xdb_cmd" }, { sizeof(o.xdb_cmd) - 1 } },
    { { "uart", "base_baud" }, { z.base_baud, q.base_baud } },
    { { "uart", "baud" }, { z.baud } },
    { { "uart", "irq" }, { z.irq, q.irq } },
    { { "uart", "flags" }, { z.flags } },
    { { "uart", "access_type" }, { z.access_type } },
    { { "uart", "base_address" }, { z.base_address, q.base_address } },
    { { "mbi", "reserved0" }, { 0 } },
    { { "mbi", "mods" }, { sizeof(zqutil_zqmod_info) } },
    { { "mbi", "mods_count" }, { ZQ_MOD_COUNT_MAX } },
    { { "mbi", "reserved1" }, { 0 } },
    { { "mbi_mod", "flags" }, { ZQ_MOD_KERNEL, ZQ_MOD_MEMPGR, ZQ_MOD_ROOTTASK, ZQ_MOD_PLAIN } },
  };
  EXPECT_EQ(q.flags, z.flags);
  EXPECT_EQ(q.access_type, z.access_type);
  auto const tables = doc_tables();
  for (auto const &[name, fields] : layouts)
    for (auto const &cells : tables.at(name))
      {
        ASSERT_GE(cells.size(), 5u) << name;
        auto const it = want.find({ name, unquote(cells[2]) });
        EXPECT_EQ(numbers(cells[4]), it == want.end() ? std::vector<uint64_t>{} : it->second)
          << name << ": " << cells[2] << ": " << cells[4];
      }
}

// The tables of values: the module kinds, the descriptor types, the loader's own flag bits.
TEST(Kernel_interface_doc, ValueTablesAreTheCodesConstants)
{
  auto const tables = doc_tables();
  struct Row { char const *table, *key; uint64_t value; } const rows[] = {
    { "kinds", "kernel", ZQ_MOD_KERNEL }, { "kinds", "mempgr", ZQ_MOD_MEMPGR },
    { "kinds", "roottask", ZQ_MOD_ROOTTASK }, { "kinds", "module", ZQ_MOD_PLAIN },
    { "mem_desc_types", "conventional RAM", ZQ_MD_CONVENTIONAL },
    { "mem_desc_types", "reserved", ZQ_MD_RESERVED },
    { "mem_desc_types", "dedicated", ZQ_MD_DEDICATED },
    { "mem_desc_types", "information", ZQ_MD_INFO },
    { "mem_desc_types", "boot loader", ZQ_MD_BOOTLOADER },
    { "mem_desc_types", "architecture", ZQ_MD_ARCH },
  };
  // kinds: keyword | kind; types: type | name (the name up to a parenthesis)
  std::map<std::string, std::map<std::string, uint64_t>> documented;
  for (char const *t : { "kinds", "mem_desc_types" })
    {
      ASSERT_TRUE(tables.count(t)) << t;
      bool const kinds = std::string(t) == "kinds";
      for (auto const &cells : tables.at(t))
        {
          std::string key = unquote(cells.at(kinds ? 0 : 1));
          key = trim(key.substr(0, key.find('(')));
          EXPECT_TRUE(documented[t].emplace(key, std::strtoull(cells.at(kinds ? 1 : 0).c_str(), nullptr, 0)).second)
            << t << ": " << key << " twice";
        }
    }
  for (Row const &r : rows)
    {
      auto const it = documented[r.table].find(r.key);
      if (it == documented[r.table].end())
        {
          ADD_FAILURE() << r.table << ": no row " << r.key;
          continue;
        }
      EXPECT_EQ(it->second, r.value) << r.table << ": " << r.key;
      documented[r.table].erase(it);
    }
  for (auto const &[t, left] : documented)
    for (auto const &[key, v] : left)
      ADD_FAILURE() << t << ": row " << key << " (" << v << ") names nothing of the code";

  ASSERT_TRUE(tables.count("loader_flags"));
  auto const &flags = tables.at("loader_flags");
  uint64_t const want[] = { ZQ_KOPT_NOSERIAL, ZQ_KOPT_BOARD_UART, ZQ_KOPT_XDB_CMD };
  ASSERT_EQ(flags.size(), std::size(want));
  for (unsigned i = 0; i < flags.size(); ++i)
    {
      EXPECT_EQ(std::strtoull(flags[i].at(0).c_str(), nullptr, 0), want[i]) << flags[i].at(1);
      // "bits A to B" for a field of more than one bit
      EXPECT_EQ(numbers(flags[i].at(1)),
                __builtin_popcountll(want[i]) > 1 ? bit_range(want[i]) : std::vector<uint64_t>{})
        << flags[i].at(1);
    }
}

// The numbers the text states (outside the tables) are the code's. Each phrase occurs once.
TEST(Kernel_interface_doc, TextStatesTheCodesValues)
{
  std::ifstream in(doc_path);
  std::stringstream ss;
  ss << in.rdbuf();
  std::string const text = std::regex_replace(ss.str(), std::regex("\\s+"), " ");
  std::string const n = "(0x[0-9a-f]+|[0-9]+)";
  struct Phrase { std::string pattern; std::vector<uint64_t> values; } const phrases[] = {
    { "page aligned, starting with the magic " + n + " and the version " + n
        + ", in a program header of type \\*\\*" + n,
      { ZQ_KIP_MAGIC, ZQ_KIP_VERSION, ZQ_PT_KIP } },
    { "compared under the mask " + n, { ZQ_KIP_VERSION_MASK } },
    { "options record\\*\\*: " + n + " bytes starting with the magic " + n + " and the version " + n
        + ", in a program header of type \\*\\*" + n,
      { sizeof(zq_kernel_options), ZQ_KOPT_MAGIC, ZQ_KOPT_VERSION, ZQ_PT_KERNEL_OPTIONS } },
    { "behind KIP \\+ " + n, { sizeof(zq_kip) } },
    { "The KIP structure ends at " + n + " \\(" + n + " bytes\\)",
      { sizeof(zq_kip), sizeof(zq_kip) } },
    { "A " + n + "-byte page of the image", { ZQ_KIP_PAGE_SIZE } },
    { "one " + n + "-byte descriptor per range", { sizeof(zq_mem_desc) } },
    { "a " + n + "-byte header, followed by one " + n + "-byte entry",
      { sizeof(zqutil_zqmod_info), sizeof(zqutil_zqmod_mod) } },
    { "`-modaddr` \\(default " + n + "\\)", { Default_mod_addr } },
    { "UART set up at " + n + " baud", { zynqmp_board.uart_baud } },
  };
  for (Phrase const &p : phrases)
    {
      std::regex const re(p.pattern, std::regex::icase);
      auto const count = std::distance(std::sregex_iterator(text.begin(), text.end(), re),
                                       std::sregex_iterator());
      EXPECT_EQ(count, 1) << p.pattern;
      std::smatch m;
      if (!std::regex_search(text, m, re))
        continue;
      std::vector<uint64_t> got;
      for (unsigned i = 1; i < m.size(); ++i)
        got.push_back(std::strtoull(m[i].str().c_str(), nullptr, 0));
      EXPECT_EQ(got, p.values) << p.pattern;
    }
}

// The descriptor type, sub-type and map flag the doc gives each kind of memory are those a
// boot writes: a host boot of the sample system (kernel, pager, root task, a data module) over
// a firmware map with one page of every memory type the loader knows and of one it does not.
class Kernel_interface_doc_boot : public zq_test::Boot_test
{};

TEST_F(Kernel_interface_doc_boot, DescriptorUsesAreWhatABootWrites)
{
  using namespace zq_test;
  constexpr Ram_bank Low{ 0x200000, 14ull << 20 }, High{ 0x60000000, 64ull << 20 };
  constexpr uint64_t Image_addr = 0x62000000, Fw_page0 = 0x63f00000;
  std::vector<uint32_t> const efi_types = { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15,
                                            0x70000000, 0x80000000 };
  std::vector<Firmware_range> map;
  for (unsigned i = 0; i < efi_types.size(); ++i)   // one page each, a page apart
    map.push_back({ efi_types[i], Fw_page0 + 2 * i * 0x1000, 0x1000 });
  Host_boot boot({ .manifest = "cmdline bootstrap -mem=14M@0x200000 -mem=64M@0x60000000\n"
                               "kernel kernel-reloc.elf\n  attr reloc y\nmempgr mempgr.elf\n"
                               "roottask roottask.elf\nmodule data-a.bin\n",
                   .ram = { Low, High }, .image_addr = Image_addr, .firmware_map = map },
                 inputs);
  Boot_result const r = boot.run();
  ASSERT_EQ(r.end, Boot_result::End::Kernel_entered) << r.transcript;

  Mem_desc const *md = reinterpret_cast<Mem_desc const *>(reinterpret_cast<char const *>(r.kip)
                                                          + r.kip->mem_desc_offset);
  std::vector<Mem_desc> descs;
  for (; md->type(); ++md)
    descs.push_back(*md);
  // (type, sub-type, map flag) of the one descriptor other than RAM that holds addr; RAM's
  // when none does; (0, 0, 0) outside RAM
  using Use = std::tuple<unsigned, unsigned, bool>;
  auto use_at = [&](uint64_t addr) {
    Use u{ 0, 0, false };
    for (Mem_desc const &d : descs)
      if (d.start() <= addr && addr <= d.end() && (d.type() != Mem_desc::Conventional || !std::get<0>(u)))
        u = { d.type(), d.sub_type(), d.map_flag() };
    return u;
  };

  // every row of the table: its key (the start of its text) and the addresses it covers
  std::map<std::string, std::vector<uint64_t>> covers = {
    { "the kernel's loaded image", { r.kernel_entry } },
    { "the pager's loaded image", { r.kip->mempgr_ip } },
    { "the root task's loaded image", { r.kip->roottask_ip } },
    { "the module information record", { phys_addr(r.mbi) } },
  };
  covers["the RAM list"] = {};   // the first descriptors, one per range of the RAM list
  zqutil_zqmod_mod const *mods = reinterpret_cast<zqutil_zqmod_mod const *>(r.mbi->mods);
  for (unsigned i = 0; i < r.mbi->mods_count; ++i)
    if (mods[i].flags == Plain)
      covers["the moved modules"].push_back(mods[i].mod_start);
  ASSERT_FALSE(covers["the moved modules"].empty());

  auto const tables = doc_tables();
  ASSERT_TRUE(tables.count("mem_desc_uses"));
  std::set<uint32_t> efi_documented;
  for (auto const &cells : tables.at("mem_desc_uses"))
    {
      ASSERT_EQ(cells.size(), 4u);
      SCOPED_TRACE(cells[3]);
      Use const doc{ std::strtoul(cells[0].c_str(), nullptr, 0),
                     std::strtoul(cells[1].c_str(), nullptr, 0), cells[2] == "yes" };
      EXPECT_TRUE(cells[2] == "yes" || cells[2] == "no");
      std::vector<uint64_t> at;
      std::smatch m;
      if (std::regex_search(cells[3], m, std::regex(R"(\(UEFI memory types ([^)]*)\))")))
        {
          // the firmware's pages of those types (N "and above": every type from N on)
          std::string list = m[1];
          bool const above = list.find(" and above") != std::string::npos;
          std::vector<uint64_t> const listed = numbers(list);
          for (unsigned i = 0; i < efi_types.size(); ++i)
            if (std::count(listed.begin(), listed.end(), efi_types[i])
                || (above && efi_types[i] >= listed.back()))
              {
                at.push_back(Fw_page0 + 2 * i * 0x1000);
                EXPECT_TRUE(efi_documented.insert(efi_types[i]).second) << efi_types[i] << " twice";
              }
        }
      else
        {
          auto key = std::find_if(covers.begin(), covers.end(),
                                  [&](auto const &c) { return cells[3].rfind(c.first, 0) == 0; });
          if (key == covers.end())
            {
              ADD_FAILURE() << "a row for nothing the test knows";
              continue;
            }
          at = key->second;
          if (key->first == "the RAM list")
            {
              ASSERT_GE(descs.size(), r.ram.size());
              for (unsigned i = 0; i < r.ram.size(); ++i)
                EXPECT_EQ(Use(descs[i].type(), descs[i].sub_type(), descs[i].map_flag()), doc)
                  << "descriptor " << i;
              covers.erase(key);
              continue;
            }
          covers.erase(key);
        }
      EXPECT_FALSE(at.empty());
      for (uint64_t a : at)
        EXPECT_EQ(use_at(a), doc) << std::hex << a;
    }
  for (auto const &[key, at] : covers)
    ADD_FAILURE() << "no row for " << key;
  // the firmware's types the doc leaves out are its boot-time memory and free RAM: no
  // descriptor of their own
  for (unsigned i = 0; i < efi_types.size(); ++i)
    if (!efi_documented.count(efi_types[i]))
      EXPECT_EQ(use_at(Fw_page0 + 2 * i * 0x1000), Use(Mem_desc::Conventional, 0, false))
        << "UEFI memory type " << efi_types[i];
}
