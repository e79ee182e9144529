// The firmware-table readers over the real tables of the machines the project boots on
// (tests/firmware_tables: QEMU virt's tree as `-M virt,dumpdtb=` writes it, the zcu102 tree
// that U-Boot hands over) and over damaged copies of them: each a clear status, never a read
// outside the given bytes (the host-asan preset runs these under AddressSanitizer).

#include "firmware_tables/dt_console.h"
#include "firmware_tables/spcr.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

extern "C" {
#include <libfdt.h>
}

using namespace Firmware_tables;

namespace {

// A file that can't be opened is a non-fatal failure here: the caller still gets a vector, an
// empty one, and its own expectations then fail as well.
std::vector<uint8_t> recorded(char const *name)
{
  std::ifstream f(std::string(ZQ_SOURCE_DIR "/tests/firmware_tables/") + name, std::ios::binary);
  EXPECT_TRUE(f) << name;
  // Stream buffer iterators hand over each raw byte; a formatted istream_iterator would drop bytes
  // that look like white space.
  return { std::istreambuf_iterator<char>(f), {} };
}

// a copy of a recorded tree with room for edits, edited by `edit`
std::vector<uint8_t> edited(char const *name, std::function<void(void *)> const &edit)
{
  auto t = recorded(name);
  // libfdt edits a tree inside its buffer and refuses a change that doesn't fit, so the copy grows
  // before the first edit.
  t.resize(t.size() + 4096);
  // Source and destination are the same buffer; the call also raises the tree's totalsize to the
  // grown size, which is what gives the edits their room.
  EXPECT_EQ(fdt_open_into(t.data(), t.data(), int(t.size())), 0);
  edit(t.data());
  EXPECT_EQ(fdt_pack(t.data()), 0);
  // After packing, the vector is cut to the tree's new totalsize, so the readers get no slack
  // behind the tree and AddressSanitizer can notice a read past its end.
  t.resize(fdt_totalsize(t.data()));
  return t;
}

// Gives a node offset, or a negative libfdt error for a path that doesn't exist. An edit can shift
// the nodes behind it, so the edits look their node up again each time and keep no offset.
int node(void *fdt, char const *path) { return fdt_path_offset(fdt, path); }

constexpr char Zcu_uart[] = "/axi/serial@ff000000";
constexpr char Virt_uart[] = "/pl011@9000000";

TEST(Dt_console, zcu102_under_uboot_the_alias_resolved_to_the_cadence_uart)
{
  auto t = recorded("zcu102-uboot.dtb");
  auto c = dt_find_console(t.data(), t.size());
  ASSERT_EQ(c.status, Dt_status::Ok) << dt_status_text(c.status);
  // The path is compared as pointer plus length, since in "serial0:115200n8" it ends at the colon
  // and not at a NUL. It is the alias as written, not the node it resolves to.
  EXPECT_EQ(std::string(c.path, c.path_len), "serial0");
  EXPECT_EQ(c.uart.kind, Uart_kind::Cadence);
  EXPECT_EQ(c.uart.base, 0xff000000u);
  // Shared interrupts start at GIC interrupt 32, so SPI 21 is 32 + 21 = 53.
  EXPECT_EQ(c.uart.irq, 53);            // SPI 21
  EXPECT_EQ(c.uart.clock, 100000000u);  // the fixed clock of U-Boot's tree for QEMU
  EXPECT_EQ(c.uart.baud, 115200u);      // "serial0:115200n8"
  EXPECT_EQ(dt_platform_name(t.data(), t.size()), std::string("zynqmp"));
}

TEST(Dt_console, qemu_virt_the_full_path_to_the_pl011)
{
  auto t = recorded("virt.dtb");
  auto c = dt_find_console(t.data(), t.size());
  ASSERT_EQ(c.status, Dt_status::Ok) << dt_status_text(c.status);
  EXPECT_EQ(std::string(c.path, c.path_len), Virt_uart);
  EXPECT_EQ(c.uart.kind, Uart_kind::Pl011);
  EXPECT_EQ(c.uart.base, 0x9000000u);
  // 32 + 1, by the same SPI offset as on the zcu102.
  EXPECT_EQ(c.uart.irq, 33);            // SPI 1
  EXPECT_EQ(c.uart.clock, 24000000u);   // the apb-pclk fixed clock
  EXPECT_EQ(c.uart.baud, 0u);           // no options: the line as the firmware left it
  EXPECT_EQ(dt_platform_name(t.data(), t.size()), std::string("qemu_virt"));
}

// Edits of the recorded trees and what the reader then finds
struct Dt_case
{
  char const *what;
  char const *tree;
  // Run by edited() on an opened copy with spare room, so it may add properties as well as delete
  // them.
  std::function<void(void *)> edit;
  Dt_status status;
  // This field and those below are compared only for a row that expects Ok; the other rows leave
  // them at their defaults.
  uint64_t base = 0;     // when Ok
  // 0 when the stdout path carries no options.
  uint32_t baud = 0;
  // 0 stands for an unknown clock, which still counts as Ok.
  uint32_t clock = 0;
  // The GIC interrupt number with the SPI or PPI offset already added; 0 means no interrupt was
  // found.
  uint16_t irq = 0;
  Uart_kind kind = Uart_kind::None;
};

// Each row edits a fresh copy of its tree, so rows don't affect one another and may be reordered.
// The values after the status are positional: base, baud, clock, irq, kind.
Dt_case const dt_cases[] = {
  { "stdout-path to a missing node", "virt.dtb",
    [](void *f) { fdt_setprop_string(f, node(f, "/chosen"), "stdout-path", "/pl011@9999"); },
    Dt_status::Missing_node },
  { "an alias that /aliases lacks", "zcu102-uboot.dtb",
    [](void *f) { fdt_delprop(f, node(f, "/aliases"), "serial0"); }, Dt_status::Missing_node },
  { "a disabled node", "zcu102-uboot.dtb",
    [](void *f) { fdt_setprop_string(f, node(f, Zcu_uart), "status", "disabled"); },
    Dt_status::Disabled },
  { "status \"ok\" counts as okay", "virt.dtb",
    [](void *f) { fdt_setprop_string(f, node(f, Virt_uart), "status", "ok"); },
    Dt_status::Ok, 0x9000000, 0, 24000000, 33, Uart_kind::Pl011 },
  { "no /chosen", "virt.dtb", [](void *f) { fdt_del_node(f, node(f, "/chosen")); },
    Dt_status::No_stdout_path },
  { "linux,stdout-path when stdout-path is absent", "virt.dtb",
    [](void *f) {
      // The standard property has to go first, or the reader would have no reason to turn to the
      // older one. The ":38400" added below shows that options are parsed from that one too.
      fdt_delprop(f, node(f, "/chosen"), "stdout-path");
      fdt_setprop_string(f, node(f, "/chosen"), "linux,stdout-path", "/pl011@9000000:38400");
    },
    Dt_status::Ok, 0x9000000, 38400, 24000000, 33, Uart_kind::Pl011 },
  { "stdout-path not NUL-terminated", "virt.dtb",
    [](void *f) { fdt_setprop(f, node(f, "/chosen"), "stdout-path", "/pl011@9000000", 14); },
    Dt_status::No_stdout_path },
  { "an unknown compatible", "virt.dtb",
    [](void *f) { fdt_setprop_string(f, node(f, Virt_uart), "compatible", "acme,uart"); },
    Dt_status::Unknown_kind },
  { "the SBSA subset", "virt.dtb",
    [](void *f) { fdt_setprop_string(f, node(f, Virt_uart), "compatible", "arm,sbsa-uart"); },
    Dt_status::Ok, 0x9000000, 0, 24000000, 33, Uart_kind::Sbsa },
  { "no reg", "virt.dtb", [](void *f) { fdt_delprop(f, node(f, Virt_uart), "reg"); },
    Dt_status::Bad_reg },
  { "reg shorter than its cells", "virt.dtb",
    [](void *f) { fdt_setprop_u32(f, node(f, Virt_uart), "reg", 0x9000000); },
    Dt_status::Bad_reg },
  { "a parent bus without ranges", "zcu102-uboot.dtb",
    [](void *f) { fdt_delprop(f, node(f, "/axi"), "ranges"); }, Dt_status::Bad_reg },
  { "a parent bus whose ranges move its children", "zcu102-uboot.dtb",
    [](void *f) {
      // <child 0x0 0xff000000> at <parent 0x1 0x0>, 16 MiB long (#address-cells 2, #size-cells 2)
      fdt32_t r[] = { cpu_to_fdt32(0), cpu_to_fdt32(0xff000000), cpu_to_fdt32(1),
                      cpu_to_fdt32(0), cpu_to_fdt32(0), cpu_to_fdt32(0x1000000) };
      // The UART's 0xff000000 is the first address of this window, offset 0, so its base becomes
      // 0x100000000 + 0. The result needs more than 32 bits, which checks that both address cells
      // are used.
      fdt_setprop(f, node(f, "/axi"), "ranges", r, sizeof r);
    },
    Dt_status::Ok, 0x100000000, 115200, 100000000, 53, Uart_kind::Cadence },
  { "ranges that do not cover the UART", "zcu102-uboot.dtb",
    [](void *f) {
      // This window covers child addresses 0 to 0xfff only, so 0xff000000 has no translation, and
      // the reader must report that instead of returning the untranslated address.
      fdt32_t r[] = { cpu_to_fdt32(0), cpu_to_fdt32(0), cpu_to_fdt32(0),
                      cpu_to_fdt32(0), cpu_to_fdt32(0), cpu_to_fdt32(0x1000) };
      fdt_setprop(f, node(f, "/axi"), "ranges", r, sizeof r);
    },
    Dt_status::Bad_reg },
  { "a clock that is not a fixed clock: clock unknown", "virt.dtb",
    [](void *f) { fdt_setprop_string(f, node(f, "/apb-pclk"), "compatible", "acme,pll"); },
    Dt_status::Ok, 0x9000000, 0, 0, 33, Uart_kind::Pl011 },
  { "clocks to a missing phandle: clock unknown", "virt.dtb",
    [](void *f) { fdt_setprop_u32(f, node(f, Virt_uart), "clocks", 0x7777); },
    Dt_status::Ok, 0x9000000, 0, 0, 33, Uart_kind::Pl011 },
  { "a PPI", "virt.dtb",
    [](void *f) {
      // The cells are type, number and flags. Type 1 is a PPI, and those start at 16, so number 3
      // gives 16 + 3 = 19.
      fdt32_t i[] = { cpu_to_fdt32(1), cpu_to_fdt32(3), cpu_to_fdt32(4) };
      fdt_setprop(f, node(f, Virt_uart), "interrupts", i, sizeof i);
    },
    Dt_status::Ok, 0x9000000, 0, 24000000, 19, Uart_kind::Pl011 },
  { "no interrupt-parent anywhere: no interrupt", "virt.dtb",
    [](void *f) { fdt_delprop(f, 0, "interrupt-parent"); },
    Dt_status::Ok, 0x9000000, 0, 24000000, 0, Uart_kind::Pl011 },
  { "a 16550 with reg-shift and reg-io-width", "virt.dtb",
    [](void *f) {
      fdt_setprop_string(f, node(f, Virt_uart), "compatible", "snps,dw-apb-uart");
      fdt_setprop_u32(f, node(f, Virt_uart), "reg-shift", 2);
      fdt_setprop_u32(f, node(f, Virt_uart), "reg-io-width", 4);
      // The node still has the clocks property that leads to 24000000; the expected 1843200 shows
      // that clock-frequency takes precedence.
      fdt_setprop_u32(f, node(f, Virt_uart), "clock-frequency", 1843200);
    },
    Dt_status::Ok, 0x9000000, 0, 1843200, 33, Uart_kind::Ns16550 },
};

TEST(Dt_console, damaged_and_edited_trees)
{
  for (auto const &c : dt_cases)
    {
      SCOPED_TRACE(c.what);
      auto t = edited(c.tree, c.edit);
      auto r = dt_find_console(t.data(), t.size());
      // A wrong status ends the whole test here, so later rows don't run; the trace above names
      // the row. The values below mean something only once the status is right.
      ASSERT_EQ(r.status, c.status) << dt_status_text(r.status);
      if (c.status != Dt_status::Ok)
        continue;
      EXPECT_EQ(r.uart.kind, c.kind);
      EXPECT_EQ(r.uart.base, c.base);
      EXPECT_EQ(r.uart.baud, c.baud);
      EXPECT_EQ(r.uart.clock, c.clock);
      EXPECT_EQ(r.uart.irq, c.irq);
    }
}

TEST(Dt_console, truncated_or_not_a_tree)
{
  auto t = recorded("zcu102-uboot.dtb");
  // Nothing at all, a piece of the header, the 40-byte header alone, half the tree, and all but
  // the last byte. From 8 bytes on, the header's totalsize claims more than is given.
  for (size_t n : { size_t(0), size_t(8), size_t(40), t.size() / 2, t.size() - 1 })
    {
      SCOPED_TRACE(n);
      // A separate vector of n bytes, not a shorter size over the full tree, so that a read past n
      // leaves the allocation.
      std::vector<uint8_t> cut(t.begin(), t.begin() + n);
      EXPECT_EQ(dt_find_console(cut.data(), cut.size()).status, Dt_status::Bad_tree);
      // The name lookup has no status to return; it falls back to "generic" on a tree it can't
      // read.
      EXPECT_EQ(dt_platform_name(cut.data(), cut.size()), std::string("generic"));
    }
  auto bad = t;
  bad[0] ^= 1;  // the magic
  EXPECT_EQ(dt_find_console(bad.data(), bad.size()).status, Dt_status::Bad_tree);
  // A null pointer is checked on its own, since data() of an empty vector need not be null.
  EXPECT_EQ(dt_find_console(nullptr, 0).status, Dt_status::Bad_tree);
}

TEST(Dt_console, platform_name_generic_for_other_roots)
{
  // Offset 0 is the root node, whose compatible decides the platform name.
  auto t = edited("virt.dtb", [](void *f) { fdt_setprop_string(f, 0, "compatible", "acme,board"); });
  EXPECT_EQ(dt_platform_name(t.data(), t.size()), std::string("generic"));
}

// An SPCR laid out as QEMU builds it for virt (revision 2: PL011 at 0x9000000, GSIV 33,
// baud code 3), with fields to change per case
std::vector<uint8_t> spcr(uint8_t revision = 2, uint8_t type = 0x03, uint32_t length = 80)
{
  // At least 92 bytes whatever the length field says, so the writes below and the cases' patches
  // up to offset 87 stay inside. With length 60 the buffer still has 92 bytes, and only the field
  // is short.
  std::vector<uint8_t> t(std::max<uint32_t>(length, 92), 0);
  std::memcpy(t.data(), "SPCR", 4);
  std::memcpy(&t[4], &length, 4);
  t[8] = revision;
  t[36] = type;
  t[40] = 0;  // system memory
  // Register width in bits and the ACPI access size code for 32-bit accesses; the bit offset
  // between them, at 42, stays 0.
  t[41] = 32; t[43] = 3;
  uint64_t base = 0x9000000;
  std::memcpy(&t[44], &base, 8);
  t[52] = 0x08;  // ARM GIC
  uint32_t gsiv = 33;
  // Offset 54 isn't a multiple of 4, hence memcpy instead of a store through a uint32_t pointer.
  std::memcpy(&t[54], &gsiv, 4);
  t[58] = 3;  // 9600
  return t;
}

// There is no column for the base, because the rows that expect Ok all keep spcr()'s 0x9000000.
struct Spcr_case
{
  char const *what;
  std::vector<uint8_t> table;
  size_t size;  // bytes given to the reader, 0 for the table's size
  Spcr_status status;
  Uart_kind kind = Uart_kind::None;
  uint32_t baud = 0, clock = 0;
  uint16_t irq = 0;
};

TEST(Spcr_console, tables)
{
  // Takes the table by value and returns the patched copy. It overwrites and never grows the
  // table, so the offset plus the bytes must fit in what spcr() allocated.
  auto set = [](std::vector<uint8_t> t, size_t at, std::vector<uint8_t> bytes) {
    std::copy(bytes.begin(), bytes.end(), t.begin() + at);
    return t;
  };
  // Patched bytes are little-endian: 00 36 6e 01 is 0x016e3600 = 24000000, and 00 96 00 00 is
  // 0x9600 = 38400, which overrides baud code 3. In "cut before the clock" the clock bytes are
  // present in the 92 given, but the length field of 80 ends before them, so they must not count.
  // "base 0" clears four bytes because the upper four are 0 already.
  Spcr_case const cases[] = {
    { "QEMU's virt under EDK2", spcr(), 0, Spcr_status::Ok, Uart_kind::Pl011, 9600, 0, 33 },
    { "SBSA 32-bit", spcr(2, 0x0d), 0, Spcr_status::Ok, Uart_kind::Sbsa, 9600, 0, 33 },
    { "SBSA generic", spcr(2, 0x0e), 0, Spcr_status::Ok, Uart_kind::Sbsa, 9600, 0, 33 },
    { "16550", spcr(2, 0x00), 0, Spcr_status::Ok, Uart_kind::Ns16550, 9600, 0, 33 },
    { "16550 from the GAS", spcr(2, 0x12), 0, Spcr_status::Ok, Uart_kind::Ns16550, 9600, 0, 33 },
    { "an unknown type", spcr(2, 0x05), 0, Spcr_status::Unknown_type },
    { "in I/O space", set(spcr(), 40, { 1 }), 0, Spcr_status::Not_memory },
    { "base 0", set(spcr(), 44, { 0, 0, 0, 0 }), 0, Spcr_status::Not_memory },
    { "no GIC interrupt", set(spcr(), 52, { 0 }), 0, Spcr_status::Ok, Uart_kind::Pl011, 9600, 0, 0 },
    { "baud as is", set(spcr(), 58, { 0 }), 0, Spcr_status::Ok, Uart_kind::Pl011, 0, 0, 33 },
    { "115200", set(spcr(), 58, { 7 }), 0, Spcr_status::Ok, Uart_kind::Pl011, 115200, 0, 33 },
    { "revision 3 with a clock", set(spcr(3, 0x03, 88), 80, { 0x00, 0x36, 0x6e, 0x01 }), 0,
      Spcr_status::Ok, Uart_kind::Pl011, 9600, 24000000, 33 },
    { "revision 2 ignores the clock field", set(spcr(2, 0x03, 88), 80, { 0x00, 0x36, 0x6e, 0x01 }),
      0, Spcr_status::Ok, Uart_kind::Pl011, 9600, 0, 33 },
    { "revision 3 cut before the clock", set(spcr(3, 0x03, 80), 80, { 0x00, 0x36, 0x6e, 0x01 }),
      0, Spcr_status::Ok, Uart_kind::Pl011, 9600, 0, 33 },
    { "revision 4 precise baud", set(spcr(4, 0x03, 88), 84, { 0x00, 0x96, 0, 0 }), 0,
      Spcr_status::Ok, Uart_kind::Pl011, 38400, 0, 33 },
    { "not an SPCR", set(spcr(), 0, { 'D', 'B', 'G', '2' }), 0, Spcr_status::Bad_signature },
    { "length field below the fields", spcr(2, 0x03, 60), 0, Spcr_status::Too_short },
    { "length beyond the bytes given", spcr(2, 0x03, 200), 100, Spcr_status::Too_short },
    { "fewer bytes than the fields", spcr(), 40, Spcr_status::Too_short },
  };
  for (auto const &c : cases)
    {
      SCOPED_TRACE(c.what);
      // exactly the bytes given, so that AddressSanitizer sees a read past them
      std::vector<uint8_t> given(c.table.begin(), c.table.begin() + (c.size ? c.size : c.table.size()));
      // The reader has two limits to respect, the size passed here and the table's own length
      // field; the last three rows set one against the other or against the fields needed.
      auto r = spcr_find_console(given.data(), given.size());
      ASSERT_EQ(r.status, c.status) << spcr_status_text(r.status);
      if (c.status != Spcr_status::Ok)
        continue;
      EXPECT_EQ(r.uart.kind, c.kind);
      EXPECT_EQ(r.uart.base, 0x9000000u);
      EXPECT_EQ(r.uart.baud, c.baud);
      EXPECT_EQ(r.uart.clock, c.clock);
      EXPECT_EQ(r.uart.irq, c.irq);
    }
}

TEST(Acpi_find_table, through_the_xsdt)
{
  auto s = spcr();
  // A bare 36-byte header with its own length in byte 4. It comes first in the XSDT, so the search
  // has to step over an entry that doesn't match.
  uint8_t apic[36] = { 'A', 'P', 'I', 'C', 36 };
  // The 36-byte header and two 8-byte entries. The entry count follows from the length field: (52
  // - 36) / 8 = 2.
  std::vector<uint8_t> xsdt(36 + 16, 0);
  std::memcpy(xsdt.data(), "XSDT", 4);
  uint32_t xlen = uint32_t(xsdt.size());
  std::memcpy(&xsdt[4], &xlen, 4);
  // The tables refer to each other by address, here plain host pointers, so these locals must stay
  // in place until the last lookup.
  uint64_t a = uintptr_t(apic), b = uintptr_t(s.data());
  std::memcpy(&xsdt[36], &a, 8);
  std::memcpy(&xsdt[44], &b, 8);
  uint8_t rsdp[36] = { 'R', 'S', 'D', ' ', 'P', 'T', 'R', ' ' };
  // Revision 2 says that the XSDT address at offset 24 is present.
  rsdp[15] = 2;
  uint64_t x = uintptr_t(xsdt.data());
  std::memcpy(&rsdp[24], &x, 8);
  size_t size = 0;
  EXPECT_EQ(acpi_find_table(rsdp, "SPCR", &size), s.data());
  // The size comes from the table's length field, not from the 92 bytes the buffer holds.
  EXPECT_EQ(size, 80u);
  EXPECT_EQ(acpi_find_table(rsdp, "DBG2", &size), nullptr);
  // an empty XSDT (the project's test firmware)
  xlen = 36;
  // Both pointers are still in the buffer, but a length of 36 leaves (36 - 36) / 8 = 0 entries, so
  // the lookup must not reach them.
  std::memcpy(&xsdt[4], &xlen, 4);
  EXPECT_EQ(acpi_find_table(rsdp, "SPCR", &size), nullptr);
  rsdp[15] = 0;  // ACPI 1.0: no XSDT
  EXPECT_EQ(acpi_find_table(rsdp, "SPCR", &size), nullptr);
}

}
