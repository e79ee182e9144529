// The generic board's description from what the firmware's tables say: the device tree first,
// then the SPCR, else nothing (the firmware console); the divisor's clock only when both the
// clock and the baud rate are known; the platform name from the tables.

#include "board_generic.h"
#include "drivers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <tuple>
#include <string>
#include <vector>

namespace {

std::vector<uint8_t> recorded(char const *name)
{
  std::ifstream f(std::string(ZQ_SOURCE_DIR "/tests/firmware_tables/") + name, std::ios::binary);
  EXPECT_TRUE(f) << name;
  return { std::istreambuf_iterator<char>(f), {} };
}

// An ACPI root pointer whose XSDT lists one SPCR (QEMU's for virt: PL011, GSIV 33, baud code
// 3, OEM ID "BOCHS "), or an empty XSDT
struct Acpi
{
  uint8_t spcr[80] = {};
  uint8_t xsdt[44] = {};
  uint8_t rsdp[36] = {};
  explicit Acpi(bool with_spcr, char const *oem = "BOCHS ", uint8_t type = 0x03)
  {
    std::memcpy(spcr, "SPCR", 4);
    spcr[4] = 80; spcr[8] = 2;
    std::memcpy(spcr + 10, oem, 6);
    spcr[36] = type; spcr[43] = 3;
    spcr[46] = 0x00; spcr[47] = 0x09;  // 0x09000000
    spcr[52] = 0x08; spcr[54] = 33; spcr[58] = 3;
    std::memcpy(xsdt, "XSDT", 4);
    xsdt[4] = with_spcr ? 44 : 36;
    uint64_t a = uintptr_t(spcr);
    std::memcpy(xsdt + 36, &a, 8);
    std::memcpy(rsdp, "RSD PTR ", 8);
    rsdp[15] = 2;
    uint64_t x = uintptr_t(xsdt);
    std::memcpy(rsdp + 24, &x, 8);
  }
};

struct Expect
{
  char const *name;
  char const *source;            // null: nothing found
  Uart &(*uart)(uint32_t) = nullptr;
  uint64_t base = 0;
  uint32_t clock = 0, baud = 0;
  uint16_t irq = 0;
};

void expect(Generic_console const &c, Expect const &e)
{
  Board_description d{};
  generic_describe(&d, c);
  EXPECT_STREQ(d.name, e.name);
  if (!e.source)
    {
      EXPECT_EQ(c.source, nullptr);
      EXPECT_EQ(d.uart, nullptr);
      return;
    }
  ASSERT_NE(c.source, nullptr);
  EXPECT_STREQ(c.source, e.source);
  EXPECT_EQ(d.uart, e.uart);
  EXPECT_EQ(d.uart_base, e.base);
  EXPECT_EQ(d.uart_clock, e.clock);
  EXPECT_EQ(d.uart_baud, e.baud);
  EXPECT_EQ(d.uart_irq, e.irq);
  EXPECT_NE(d.claim_handed_over, nullptr);
}

TEST(Board_generic, zcu102_tree_clock_and_baud_known_so_the_line_is_set_up)
{
  auto t = recorded("zcu102-uboot.dtb");
  expect(generic_find_console(t.data(), nullptr),
         { "zynqmp", "device tree", Uart_cadence::console, 0xff000000, 100000000, 115200, 53 });
}

TEST(Board_generic, virt_tree_without_baud_leaves_the_line_as_it_is)
{
  auto t = recorded("virt.dtb");
  Acpi acpi(true);
  // (the tree first, even with an SPCR beside it)
  expect(generic_find_console(t.data(), acpi.rsdp),
         { "qemu_virt", "device tree", Uart_pl011::console, 0x9000000, 0, 0, 33 });
}

TEST(Board_generic, spcr_when_no_tree)
{
  Acpi acpi(true);
  expect(generic_find_console(nullptr, acpi.rsdp),
         { "qemu_virt", "SPCR", Uart_pl011::console, 0x9000000, 0, 9600, 33 });
  Acpi other(true, "ACME  ");
  expect(generic_find_console(nullptr, other.rsdp),
         { "generic", "SPCR", Uart_pl011::console, 0x9000000, 0, 9600, 33 });
}

TEST(Board_generic, spcr_when_the_tree_gives_none)
{
  auto t = recorded("virt.dtb");
  t[0] ^= 0xff;  // not a tree any more
  Acpi acpi(true);
  auto c = generic_find_console(t.data(), acpi.rsdp);
  expect(c, { "qemu_virt", "SPCR", Uart_pl011::console, 0x9000000, 0, 9600, 33 });
  EXPECT_STREQ(c.dt_problem, "not a valid device tree");
}

TEST(Board_generic, nothing_usable_the_firmware_console)
{
  Acpi empty(false);   // the project's test firmware: an empty XSDT
  auto c = generic_find_console(nullptr, empty.rsdp);
  expect(c, { "generic", nullptr });
  EXPECT_STREQ(c.dt_problem, "no device tree");
  EXPECT_STREQ(c.spcr_problem, "no SPCR");
  Acpi unknown(true, "BOCHS ", 0x05);
  c = generic_find_console(nullptr, unknown.rsdp);
  expect(c, { "generic", nullptr });   // (the name only from a table that was used)
  EXPECT_STREQ(c.spcr_problem, "SPCR interface type the loader has no driver for");
  expect(generic_find_console(nullptr, nullptr), { "generic", nullptr });
}

}

namespace {

// A firmware memory map of the given descriptors (type, first address, pages), laid out with
// a descriptor size larger than the standard one, as firmwares do
struct Map
{
  static constexpr unsigned long Desc = sizeof(EFI_MEMORY_DESCRIPTOR) + 8;
  std::vector<unsigned char> bytes;
  Efi_memory_map map{};
  Map(std::initializer_list<std::tuple<uint32_t, uint64_t, uint64_t>> ds)
  {
    bytes.resize(ds.size() * Desc);
    unsigned i = 0;
    for (auto [type, at, pages] : ds)
      {
        EFI_MEMORY_DESCRIPTOR d{};
        d.Type = type;
        d.PhysicalStart = at;
        d.NumberOfPages = pages;
        std::memcpy(bytes.data() + i++ * Desc, &d, sizeof d);
      }
    map.buffer = bytes.data();
    map.size = bytes.size();
    map.desc_size = Desc;
  }
};

TEST(Board_generic, a_uart_in_listed_memory_is_not_believed)
{
  Map m({ { EfiConventionalMemory, 0x40000000, 0x1000 },        // 0x40000000-0x40ffffff
          { EfiACPIReclaimMemory, 0x48000000, 1 },
          { EfiMemoryMappedIO, 0x9000000, 1 } });
  struct { uint64_t base; bool in; } const cases[] = {
    { 0x9000000, false },    // the PL011 of virt: listed as MMIO at most
    { 0xff000000, false },   // nowhere in the map
    { 0x40000000, true },    // the first page of RAM
    { 0x40fff000, true },    // its last page
    { 0x40fff800, true },    // a page that begins in RAM
    { 0x3ffff800, true },    // a page that ends in RAM
    { 0x41000000, false },   // just behind it
    { 0x48000000, true },    // firmware tables
  };
  for (auto const &c : cases)
    EXPECT_EQ(generic_uart_in_memory(m.map, c.base), c.in) << std::hex << c.base;
}

}
