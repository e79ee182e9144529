// docs/kernel-interface.md against the code: every row of its layout tables (marked
// "<!-- layout: NAME -->") names a field at the offset and of the size the loader's structures
// have, every field of those structures has its row, and the kernel command-line table is the
// loader's option table.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "boot_modules.h"
#include "init_kip.h"
#include "platform.h"
#include "startup_kernel_options.h"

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

// The key is the NAME of the marker line. The lists are kept by hand: a new member of a structure
// is compared once it is entered here, and then needs its row in the document too.
std::map<std::string, std::vector<Field>> const layouts = {
  { "kip",
    { FIELD(zq_kernel_info_t, magic), FIELD(zq_kernel_info_t, version),
      FIELD(zq_kernel_info_t, strings_offset), FIELD(zq_kernel_info_t, node),
      FIELD(zq_kernel_info_t, mempgr_ip), FIELD(zq_kernel_info_t, roottask_ip),
      FIELD(zq_kernel_info_t, mem_desc_offset), FIELD(zq_kernel_info_t, mbi_address),
      FIELD(zq_kernel_info_t, platform_name), FIELD(zq_kernel_info_t, midr),
      FIELD(zq_kernel_info_t, mpidr), FIELD(zq_kernel_info_t, revidr), FIELD(zq_kernel_info_t, id_pfr0),
      FIELD(zq_kernel_info_t, id_pfr1), FIELD(zq_kernel_info_t, id_dfr0), FIELD(zq_kernel_info_t, id_afr0),
      FIELD(zq_kernel_info_t, id_mmfr0), FIELD(zq_kernel_info_t, id_mmfr1),
      FIELD(zq_kernel_info_t, id_mmfr2), FIELD(zq_kernel_info_t, id_mmfr3),
      FIELD(zq_kernel_info_t, id_isar0), FIELD(zq_kernel_info_t, id_isar1),
      FIELD(zq_kernel_info_t, id_isar2), FIELD(zq_kernel_info_t, id_isar3),
      FIELD(zq_kernel_info_t, id_isar4), FIELD(zq_kernel_info_t, id_isar5),
      FIELD(zq_kernel_info_t, id_isar6), FIELD(zq_kernel_info_t, id_aa64dfr0),
      FIELD(zq_kernel_info_t, id_aa64dfr1), FIELD(zq_kernel_info_t, id_aa64isar0),
      FIELD(zq_kernel_info_t, id_aa64isar1), FIELD(zq_kernel_info_t, id_aa64isar2),
      FIELD(zq_kernel_info_t, id_aa64mmfr0), FIELD(zq_kernel_info_t, id_aa64mmfr1),
      FIELD(zq_kernel_info_t, id_aa64pfr0), FIELD(zq_kernel_info_t, id_aa64pfr1) } },
  { "mem_desc", { FIELD(Mem_desc, l), FIELD(Mem_desc, h) } },
  { "kernel_options",
    { FIELD(Kernel_options, magic), FIELD(Kernel_options, version), FIELD(Kernel_options, flags),
      FIELD(Kernel_options, kmemsize), FIELD(Kernel_options, uart), FIELD(Kernel_options, platform_word),
      FIELD(Kernel_options, xdb_cmd), FIELD(Kernel_options, tbuf_entries), FIELD(Kernel_options, out_buf),
      FIELD(Kernel_options, node) } },
  { "uart",
    { FIELD(Kernel_uart_config, reserved), FIELD(Kernel_uart_config, base_baud),
      FIELD(Kernel_uart_config, baud), FIELD(Kernel_uart_config, irq), FIELD(Kernel_uart_config, flags),
      FIELD(Kernel_uart_config, access_type), FIELD(Kernel_uart_config, base_address) } },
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

// The data rows of every table behind a "<!-- layout: NAME -->" line, by NAME: their cells.
std::map<std::string, std::vector<std::vector<std::string>>> doc_tables()
{
  std::ifstream in(std::string(ZQ_SOURCE_DIR) + "/docs/kernel-interface.md");
  // The ASSERT macros need a void function, so this only records the failure. With no lines read
  // the map stays empty, and the tests stop at their count() checks.
  EXPECT_TRUE(in) << "docs/kernel-interface.md";
  std::map<std::string, std::vector<std::vector<std::string>>> tables;
  std::string line, current;
  unsigned row = 0;
  while (std::getline(in, line))
    {
      std::string const marker = "<!-- layout: ";
      // A marker counts only at the very start of a line.
      if (line.rfind(marker, 0) == 0)
        {
          // The name ends at the next space: in "<!-- layout: kip -->" the marker takes 13
          // characters and the space is found at 16, which leaves 3 for "kip".
          current = line.substr(marker.size(), line.find(' ', marker.size()) - marker.size());
          row = 0;
          continue;
        }
      if (current.empty())
        continue;
      // Any line without a leading '|' ends the table, so the table must start right below its
      // marker; a blank line between them would drop it.
      if (line.empty() || line[0] != '|')
        {
          current.clear();
          continue;
        }
      if (row++ < 2)  // the header and its separator
        continue;
      std::vector<std::string> cells;
      // Without the leading '|' the first cell is index 0. "| 0 | 4 | `magic` |" gives three
      // cells, as nothing follows the closing '|'.
      std::stringstream ss(line.substr(1));
      for (std::string c; std::getline(ss, c, '|');)
        cells.push_back(trim(c));
      tables[current].push_back(cells);
    }
  return tables;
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
