// The kernel options record: the translation table, the kernel command line, finding the
// node's record, and the "utest_opts=" feature placeholders.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>

#include "elf.h"
#include "elf_builder.h"
#include "init_kip.h"
#include "region.h"
#include "phys_mem.h"
#include "startup_kernel_options.h"

using namespace elf_test;
using zq_test::Rebooted;

namespace {

// The lower 0x8000 bytes hold the KIP, its strings and the records; the page tests put the
// kernel's ELF file in the upper half.
constexpr uint64_t Map_size = 0x10000;
constexpr uint64_t Record_addr = Mem_base + 0x3003;   // deliberately unaligned

// The tests below reach fields by these numbers, as in field(12) or rec[52], so a moved member has
// to fail here first. They also give the lengths used later: uart takes 44 - 16 = 28 bytes,
// xdb_cmd 180 - 52 = 128.
static_assert(offsetof(Kernel_options, flags) == 8);
static_assert(offsetof(Kernel_options, kmemsize) == 12);
static_assert(offsetof(Kernel_options, uart) == 16);
static_assert(offsetof(Kernel_options, platform_word) == 44);
static_assert(offsetof(Kernel_options, xdb_cmd) == 52);
static_assert(offsetof(Kernel_options, tbuf_entries) == 180);
static_assert(offsetof(Kernel_options, out_buf) == 184);
static_assert(offsetof(Kernel_options, node) == 188);

// Reads byte by byte, so p may have any alignment. The cast on the top byte keeps a value such as
// 0xaa from being shifted into the sign bit of an int.
uint32_t le32(uint8_t const *p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

// rec and opts are two views of one record, for checks by byte and by member. Record_addr is used
// directly as a pointer, so the memory must be mapped at Mem_base itself; the later fixtures map
// it Anywhere and go through phys_ptr.
class Kernel_cmdline : public ::testing::Test
{
protected:
  zq_test::Console_capture c;
  zq_test::Mapped_memory mem{ Mem_base, Map_size };
  uint8_t *rec = reinterpret_cast<uint8_t *>(Record_addr);
  Kernel_options *opts = reinterpret_cast<Kernel_options *>(Record_addr);

  // The tests call this again for each case, because flags and values of the case before would
  // otherwise remain in the record.
  void SetUp() override
  {
    // A field that was not written reads as 0xaaaaaaaa, which tells it from one set to 0.
    memset(rec, 0xaa, sizeof(Kernel_options) + 16);
    // apply_kernel_cmdline adds to the flags already there, so they have to start at 0 and not at
    // the fill pattern.
    memset(rec + 8, 0, 4);   // no flags yet
  }
  // Takes a byte offset into the record, not an index.
  uint32_t field(unsigned offset) const { return le32(rec + offset); }
};

// Runs every option alone on a fresh record. Comparing the whole flag word also shows that no
// other row reacts to the same text.
TEST_F(Kernel_cmdline, EveryTableRow)
{
  // The rows stand in the order of kernel_option_table, those with a number first. Offset 0 marks
  // an option that stores no value.
  struct Row { char const *name; uint32_t flag; uint32_t offset; } const rows[] = {
    { " -kmemsize", 0x20000, 12 },   { " -tbuf_entries", 0x40000, 180 },
    { " -out_buf", 0x80000, 184 },   { " -wait", 0x1, 0 },
    { " -serial_esc", 0x2, 0 },      { " -noserial", 0x4, 0 },
    { " -noscreen", 0x8, 0 },        { " -esc", 0x10, 0 },
    { " -noxdb", 0x20, 0 },          { " -nohlt", 0x80, 0 },
    { " -apic", 0x100, 0 },          { " -loadcnt", 0x200, 0 },
    { " -watchdog", 0x400, 0 },      { " -irq0", 0x2000, 0 },
    { " -nosfn", 0x8000, 0 },        { " -xdb_never_stop", 0x10000, 0 },
  };
  // An option added to the loader's table stops the build until it has a row here, and the loop
  // can index both arrays safely.
  static_assert(std::size(rows) == Kernel_option_rows);
  for (unsigned i = 0; i < Kernel_option_rows; ++i)
    {
      Row const &r = rows[i];
      SCOPED_TRACE(r.name);
      EXPECT_STREQ(kernel_option_table[i].name, r.name);
      EXPECT_EQ(kernel_option_table[i].flag, r.flag);
      EXPECT_EQ(kernel_option_table[i].offset, r.offset);

      SetUp();
      // The name brings its own leading space, giving "kernel -kmemsize=42" or "kernel -wait".
      std::string line = std::string("kernel") + r.name + (i < Kernel_option_numbers ? "=42" : "");
      apply_kernel_cmdline(line.c_str(), opts);
      EXPECT_EQ(opts->flag_word(), r.flag);
      if (i < Kernel_option_numbers)
        {
          EXPECT_EQ(field(r.offset), 42u);
        }
    }
  EXPECT_EQ(c.text(), "");
}

TEST_F(Kernel_cmdline, Translation)
{
  // The fill pattern of SetUp, as field() reads it.
  constexpr uint32_t Untouched = 0xaaaaaaaa;
  struct Case
  {
    char const *line;
    uint32_t flags, kmemsize, tbuf_entries, out_buf;
  };
  // An option needs a space before it, so "-wait kernel" sets nothing. Flags match as prefixes:
  // -noserialX and -apic give 0x4 + 0x100 = 0x104. For numbers the first occurrence of the name
  // decides: 7 wins over 9, and -kmemsizeX hides the valid -kmemsize behind it. The name must be
  // followed by '=' or a space; with "=" and no digits the flag is set and the value is 0.
  // Prefixes choose the base (040 is 32), and larger numbers keep their low 32 bits.
  Case const cases[] = {
    { "kernel -wait -esc", 0x11, Untouched, Untouched, Untouched },
    { "kernel -serial_esc", 0x2, Untouched, Untouched, Untouched },
    { "-wait kernel", 0, Untouched, Untouched, Untouched },
    { "kernel -noserialX -apic -apic", 0x104, Untouched, Untouched, Untouched },
    { "kernel -kmemsize=0x4000", 0x20000, 16384, Untouched, Untouched },
    { "kernel -kmemsize 16384", 0x20000, 16384, Untouched, Untouched },
    { "kernel -kmemsize=040", 0x20000, 32, Untouched, Untouched },
    { "kernel -kmemsizeX=5 -kmemsize=7", 0, Untouched, Untouched, Untouched },
    { "kernel -kmemsize=7 -kmemsize=9", 0x20000, 7, Untouched, Untouched },
    { "kernel -kmemsize", 0, Untouched, Untouched, Untouched },
    { "kernel -kmemsize=", 0x20000, 0, Untouched, Untouched },
    { "kernel -kmemsize=abc", 0x20000, 0, Untouched, Untouched },
    { "kernel -tbuf_entries=-1", 0x40000, Untouched, 0xffffffff, Untouched },
    { "kernel -out_buf=0x123456789 -nosfn", 0x88000, Untouched, Untouched, 0x23456789 },
    { "kernel -tbuf_entries=8 -out_buf 0x10 -kmemsize=1 -irq0", 0xe2000, 1, 8, 0x10 },
  };
  for (auto const &k : cases)
    {
      SCOPED_TRACE(k.line);
      SetUp();
      apply_kernel_cmdline(k.line, opts);
      EXPECT_EQ(opts->flag_word(), k.flags);
      EXPECT_EQ(field(12), k.kmemsize);
      EXPECT_EQ(field(180), k.tbuf_entries);
      EXPECT_EQ(field(184), k.out_buf);
      EXPECT_EQ(rec[52], 0xaa);   // xdb_cmd untouched
    }
  EXPECT_EQ(c.text(), "");
}

TEST_F(Kernel_cmdline, FlagsAreOnlyAdded)
{
  // The bytes form the little-endian word 0x80001040, bits the command line below does not touch.
  // -wait adds 0x1 and -xdb_never_stop 0x10000, which makes 0x80011041.
  rec[8] = 0x40;
  rec[9] = 0x10;
  rec[11] = 0x80;
  apply_kernel_cmdline("kernel -wait -xdb_never_stop", opts);
  EXPECT_EQ(opts->flag_word(), 0x80011041u);
  // A null command line is accepted and changes nothing.
  apply_kernel_cmdline(nullptr, opts);
  EXPECT_EQ(opts->flag_word(), 0x80011041u);
}

TEST_F(Kernel_cmdline, XdbCommand)
{
  // Longer than the 128 bytes of xdb_cmd: 127 characters and the terminating zero fit, the last at
  // offset 179, so byte 180 has to keep its fill.
  std::string const long_cmd(200, 'c');
  // The value ends at the next space, so "= x" stores an empty command and still sets the flag. As
  // with the numbers, a first occurrence with the wrong character behind it hides a later correct
  // one.
  struct Case { std::string line; bool set; std::string cmd; } const cases[] = {
    { "kernel -xdb_cmd=go -wait", true, "go" },
    { "kernel -xdb_cmd go", true, "go" },
    { "kernel -xdb_cmd= x", true, "" },
    { "kernel -xdb_cmd=", true, "" },
    { "kernel -xdb_cmdX=go -xdb_cmd=late", false, "" },
    { "kernel -xdb_cmd=" + long_cmd, true, long_cmd.substr(0, 127) },
  };
  for (auto const &k : cases)
    {
      SCOPED_TRACE(k.line);
      SetUp();
      apply_kernel_cmdline(k.line.c_str(), opts);
      // Masked, because one of the lines also sets the flag of -wait.
      EXPECT_EQ(opts->flag_word() & 0x800000, k.set ? 0x800000u : 0u);
      if (k.set)
        {
          EXPECT_EQ(std::string(opts->xdb_cmd), k.cmd);
          EXPECT_EQ(rec[52 + k.cmd.size()], 0);
        }
      else
        EXPECT_EQ(rec[52], 0xaa);
      EXPECT_EQ(rec[180], 0xaa);   // never beyond xdb_cmd
    }
}

TEST_F(Kernel_cmdline, MovedComOptionsWarn)
{
  std::string const warning =
    "WARNING: Command line options -comport, -comspeed and -comirq\n"
    "         have been moved to bootstrap and are shared between\n"
    "         Ostrel and bootstrap now. Please remove them from\n"
    "         your Ostrel command line, they do not have an effect\n"
    "         there.\n";
  // These names are found anywhere in the line, even inside "x-comirq", unlike the options of the
  // table. Two of them give one warning, and the shorter "-com" gives none.
  struct Case { char const *line; bool warns; } const cases[] = {
    { "kernel -comport 1", true }, { "kernel -comspeed=115200", true },
    { "kernel x-comirq", true },   { "kernel -comport -comirq", true },
    { "kernel -com", false },
  };
  for (auto const &k : cases)
    {
      SCOPED_TRACE(k.line);
      SetUp();
      // The capture collects across cases, so it is emptied to compare this case's output alone.
      c.clear();
      apply_kernel_cmdline(k.line, opts);
      EXPECT_EQ(c.text(), k.warns ? warning : "");
      EXPECT_EQ(opts->flag_word(), 0u);
    }
}

// --- finding the record ---------------------------------------------------------------------

constexpr uint64_t File_addr = Mem_base + 0x8000;

// The memory may be mapped at another address than Mem_base, so these tests turn physical
// addresses into pointers with phys_ptr and compare results through phys_addr.
class Kernel_options_page : public ::testing::Test
{
protected:
  zq_test::Console_capture c;
  zq_test::Mapped_memory mem{ Mem_base, Map_size, zq_test::Mapped_memory::Anywhere };

  // The memory cleared; the kernel loaded (all of the mapped memory a Kern region, inside
  // which the records must lie).
  void SetUp() override
  {
    // Only the lower half is cleared. The ELF file at File_addr must survive, as
    // DirectlyBehindTheKip builds it once and then calls SetUp for every case.
    memset(phys_ptr(Mem_base), 0, 0x8000);
    init_region_lists(~0ULL);
    regions.add(Region(Mem_base, Mem_base + Map_size - 1, "kernel", Region::Kern), false);
  }

  // Builds the kernel's file with one load segment for the lower half; extra adds program headers,
  // such as the one for the options segment.
  Module kernel(std::vector<Phdr> extra)
  {
    Elf_builder b;
    b.phdrs = { { Pt_load, Pf_r | Pf_x, 0, 0, Mem_base, 0, 0x8000, 0x1000 } };
    b.phdrs.insert(b.phdrs.end(), extra.begin(), extra.end());
    return place(b.build(), File_addr, "kernel");
  }

  // Writes just the three members the search looks at; the rest keeps the zeros of SetUp. The
  // defaults are the magic and version the loader accepts.
  static void record(uint64_t at, uint32_t node, uint32_t magic = 0x5a714b43,
                     uint32_t version = 4)
  {
    auto *o = phys_ptr<Kernel_options>(at);
    o->magic = magic;
    o->version = version;
    o->node = node;
  }
};

// The form of %p is up to the C library, so the expected text is produced with it and not spelled
// out.
std::string hex_ptr(uint64_t a)
{
  char b[32];
  snprintf(b, sizeof b, "%p", reinterpret_cast<void *>(a));
  return b;
}

TEST_F(Kernel_options_page, ViaTheOptionsSegment)
{
  // 400 bytes: two whole records and 16 bytes that are never examined.
  uint64_t const area = Mem_base + 0x2000;
  zq_kernel_info_t *kip = phys_ptr<zq_kernel_info_t>(Mem_base + 0x1000);
  record(area, 0);
  record(area + 192, 1);
  Module m = kernel({ { Pt_kopts, Pf_r | Pf_w, 0, 0, 0x4e002000, 0, 400, 8 } });
  // Moves the segment's address to where the kernel lies: 0x4e002000 + offset is Mem_base +
  // 0x2000, the address of area.
  long const offset = static_cast<long>(Mem_base) - 0x4e000000;

  for (unsigned node : { 0u, 1u })
    {
      SCOPED_TRACE(node);
      c.clear();
      Kernel_options *o = find_kernel_options(m, offset, kip, node);
      EXPECT_EQ(phys_addr(o), area + 192 * node);
      EXPECT_EQ(c.text(), "  found node " + std::to_string(node)
                          + " kernel options (via ELF) at " + hex_ptr(area + 192 * node) + "\n");
    }

  // Neither record carries node 2. The loader's fatal path surfaces as the Rebooted exception,
  // after its message and the prompt.
  c.clear();
  EXPECT_THROW(find_kernel_options(m, offset, kip, 2), Rebooted);
  EXPECT_EQ(c.text(), "Cannot find node in kernel options page\n" + Prompt);
}

TEST_F(Kernel_options_page, DirectlyBehindTheKip)
{
  // The record is expected at the first 0x1000 boundary at or after the end of the KIP. From
  // 0x1d08 the structure ends exactly at 0x2000, which is used as it is; one byte later the end is
  // 0x2001 and the search moves on to 0x3000.
  struct Case { uint64_t kip, record; } const cases[] = {
    { Mem_base + 0x1000, Mem_base + 0x2000 },
    { Mem_base + 0x1d08, Mem_base + 0x2000 },   // the KIP structure ends on the boundary
    { Mem_base + 0x1d09, Mem_base + 0x3000 },
  };
  Module m = kernel({});
  for (auto const &k : cases)
    {
      SCOPED_TRACE(k.kip);
      // Removes the record of the case before, which could otherwise be found in place of this
      // one.
      SetUp();
      c.clear();
      // Node 7 is stored while node 0 is asked for: on this path the node number is not compared.
      record(k.record, 7);
      Kernel_options *o = find_kernel_options(m, 0, phys_ptr<zq_kernel_info_t>(k.kip), 0);
      EXPECT_EQ(phys_addr(o), k.record);
      EXPECT_EQ(c.text(), "  assuming kernel options directly following the KIP.\n");
    }
}

TEST_F(Kernel_options_page, RecordChecks)
{
  struct Case
  {
    char const *name;
    bool segment;
    uint32_t magic, version;
    std::string message;
  };
  // The magic is checked before the version: with both 0 the message is about the missing page.
  // Versions on either side of 4 are refused.
  Case const cases[] = {
    { "wrong magic in the segment", true, 0x5a714b44, 4, "Could not find kernel options page\n" },
    { "no record behind the KIP", false, 0, 0, "Could not find kernel options page\n" },
    { "version 3", true, 0x5a714b43, 3,
      "Cannot boot kernel with incompatible options version: 3, need 4\n" },
    { "version 5", false, 0x5a714b43, 5,
      "Cannot boot kernel with incompatible options version: 5, need 4\n" },
  };
  zq_kernel_info_t *kip = phys_ptr<zq_kernel_info_t>(Mem_base + 0x1000);
  for (auto const &k : cases)
    {
      SCOPED_TRACE(k.name);
      SetUp();
      // This address serves both paths: the segment names it, and it is the first boundary behind
      // the KIP at 0x1000.
      record(Mem_base + 0x2000, 0, k.magic, k.version);
      Module m = k.segment ? kernel({ { Pt_kopts, Pf_r, 0, 0, Mem_base + 0x2000, 0, 192, 8 } })
                           : kernel({});
      EXPECT_THROW(find_kernel_options(m, 0, kip, 0), Rebooted);
      std::string out = c.text();
      // The loader first prints which way it took to the record. That line is cut off, as it
      // differs between the cases.
      EXPECT_EQ(out.substr(out.find('\n') + 1), k.message + Prompt);
      c.clear();
    }
}

// --- utest_opts -----------------------------------------------------------------------------

class Utest_opts : public ::testing::Test
{
protected:
  zq_test::Console_capture c;
  zq_test::Mapped_memory mem{ Mem_base, Map_size, zq_test::Mapped_memory::Anywhere };
  // Declared after mem, because members are initialized in order and the mapping has to exist
  // before phys_ptr is used.
  zq_kernel_info_t *kip = phys_ptr<zq_kernel_info_t>(Mem_base + 0x1000);
  char *strings = phys_ptr<char>(Mem_base + 0x1000 + 0x200);

  // the kernel loaded: its memory (all of the mapped memory) holds the KIP's strings
  void SetUp() override
  {
    init_region_lists(~0ULL);
    regions.add(Region(Mem_base, Mem_base + Map_size - 1, "kernel", Region::Kern), false);
  }

  // Offset 0x20 leads to the strings at 0x200 behind the KIP, so strings_offset counts units of 16
  // bytes. The 0x55 fill makes a write past the text visible.
  void set_strings(std::string const &s)
  {
    kip->strings_offset = 0x20;
    memset(strings, 0x55, 0x200);
    memcpy(strings, s.data(), s.size());
  }
  std::string get_strings(size_t n) const { return std::string(strings, n); }
};

using namespace std::string_literals;

TEST_F(Utest_opts, FillsPlaceholders)
{
  std::string const warning = "Warning: -utest_opts= argument too long for feature placeholder. "
                              "Truncated to fit.\n";
  // The s suffix keeps the embedded zeros, which a plain C string would end at. Each string has
  // its zero, and an empty string closes the list.
  std::string const kip_strings = "Ostrel 1.0\0abiver:3\0utest_opts=XXXXXXXX\0\0"s;
  struct Case
  {
    char const *name;
    char const *line;
    std::string in, out;
    unsigned warnings;
  };
  // A value overwrites the start of the placeholder and leaves the rest, so abc over eight X gives
  // abcXXXXX; what does not fit is cut with a warning. The first string is never a placeholder,
  // all later ones up to the empty string are. With abcd, XX becomes ab with one warning and
  // YYYYYY becomes abcdYY without. Unlike the table's options, this one is also accepted at the
  // very start of the line.
  Case const cases[] = {
    { "short value", "kernel -utest_opts=abc", kip_strings,
      "Ostrel 1.0\0abiver:3\0utest_opts=abcXXXXX\0\0"s, 0 },
    { "exact value", "kernel -utest_opts=abcdefgh", kip_strings,
      "Ostrel 1.0\0abiver:3\0utest_opts=abcdefgh\0\0"s, 0 },
    { "long value", "kernel -utest_opts=0123456789", kip_strings,
      "Ostrel 1.0\0abiver:3\0utest_opts=01234567\0\0"s, 1 },
    { "value ends at white space", "kernel -utest_opts=ab\tcd", kip_strings,
      "Ostrel 1.0\0abiver:3\0utest_opts=abXXXXXX\0\0"s, 0 },
    { "empty value", "kernel -utest_opts= -x", kip_strings, kip_strings, 0 },
    { "no option", "kernel -wait", kip_strings, kip_strings, 0 },
    { "not at a word start", "kernel x-utest_opts=abc", kip_strings, kip_strings, 0 },
    { "option at the line start", "-utest_opts=abc", kip_strings,
      "Ostrel 1.0\0abiver:3\0utest_opts=abcXXXXX\0\0"s, 0 },
    { "version string is skipped", "k -utest_opts=ab",
      "utest_opts=XX\0utest_opts=YYY\0\0"s, "utest_opts=XX\0utest_opts=abY\0\0"s, 0 },
    { "every placeholder", "k -utest_opts=abcd",
      "v\0utest_opts=XX\0f\0utest_opts=YYYYYY\0\0"s, "v\0utest_opts=ab\0f\0utest_opts=abcdYY\0\0"s,
      1 },
    { "placeholder without room", "k -utest_opts=a", "v\0utest_opts=\0\0"s,
      "v\0utest_opts=\0\0"s, 1 },
    { "strings after the end are not looked at", "k -utest_opts=a",
      "v\0\0utest_opts=X\0\0"s, "v\0\0utest_opts=X\0\0"s, 0 },
  };
  for (auto const &k : cases)
    {
      SCOPED_TRACE(k.name);
      c.clear();
      set_strings(k.in);
      fill_utest_opts(kip, k.line);
      // Compares one byte more than the expected text, which must still be the fill.
      EXPECT_EQ(get_strings(k.out.size() + 1), k.out + "\x55");
      std::string expected;
      for (unsigned i = 0; i < k.warnings; ++i)
        expected += warning;
      EXPECT_EQ(c.text(), expected);
    }
}

// --- one node's record, completely ----------------------------------------------------------

TEST_F(Kernel_options_page, FillKernelOptions)
{
  // Both are globals of the loader that this test overwrites, so they are saved for the tests that
  // follow. The checks use EXPECT, which does not return early, so the restore at the end is
  // reached after a failed check.
  Kernel_uart_config const saved_uart = kernel_uart_config;
  uint32_t const saved_flags = loader_kernel_option_flags;
  // Bytes counting up from 0x10 expose a copy that is shifted or too short.
  for (unsigned i = 0; i < sizeof(kernel_uart_config); ++i)
    reinterpret_cast<uint8_t *>(&kernel_uart_config)[i] = static_cast<uint8_t>(0x10 + i);
  loader_kernel_option_flags = 0x700004;

  zq_kernel_info_t *kip = phys_ptr<zq_kernel_info_t>(Mem_base + 0x1000);
  kip->strings_offset = 0x20;
  std::string const s = "Ostrel\0utest_opts=....\0\0"s;
  memcpy(reinterpret_cast<char *>(kip) + 0x200, s.data(), s.size());
  record(Mem_base + 0x2000, 0);

  // One call finds the record, copies the UART settings, merges the flags and fills the
  // placeholders. The flags are the loader's 0x700004 plus 0x1 for -wait.
  Kernel_options *o = fill_kernel_options(kernel({}), 0, kip, 0, "kernel -wait -utest_opts=ab");
  EXPECT_EQ(phys_addr(o), Mem_base + 0x2000);
  EXPECT_EQ(o->flag_word(), 0x700005u);
  EXPECT_EQ(0, memcmp(&o->uart, &kernel_uart_config, 28));
  EXPECT_EQ(reinterpret_cast<uint8_t const *>(o)[16], 0x10);
  // Offset 43 is the last of the 28 UART bytes; offset 44 begins platform_word, which still holds
  // the zero from SetUp.
  EXPECT_EQ(reinterpret_cast<uint8_t const *>(o)[43], 0x10 + 27);
  EXPECT_EQ(reinterpret_cast<uint8_t const *>(o)[44], 0);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(kip) + 0x200, s.size()),
            "Ostrel\0utest_opts=ab..\0\0"s);
  EXPECT_EQ(c.text(), "  assuming kernel options directly following the KIP.\n");

  kernel_uart_config = saved_uart;
  loader_kernel_option_flags = saved_flags;
}

} // namespace
