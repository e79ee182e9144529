// The UEFI layer: greeting, ACPI root pointer lookup, the firmware-console adapter.
#include <gtest/gtest.h>

#include "efi.h"
#include "efi_fake.h"
#include "harness.h"

using zq_test::Fake_efi;

namespace {

// ACPI 2.0 and later publish the root pointer under a GUID of their own, next to the one of ACPI
// 1.0, so a table can hold both. Other stands for an unrelated table.
EFI_GUID const Acpi20 = { 0x8868e871, 0xe4f1, 0x11d3, { 0xbc, 0x22, 0x00, 0x80, 0xc7, 0x3c, 0x88, 0x81 } };
EFI_GUID const Acpi10 = { 0xeb9d2d30, 0x2d88, 0x11d3, { 0x9a, 0x16, 0x00, 0x90, 0x27, 0x3f, 0xc1, 0x4d } };
EFI_GUID const Other = { 0x12345678, 0x1, 0x2, { 3, 4, 5, 6, 7, 8, 9, 10 } };

struct Rsdp_case
{
  char const *what;
  std::vector<EFI_CONFIGURATION_TABLE> config;
  uint64_t want;
  std::vector<std::string> prints;
};

TEST(UefiInit, GreetsInstallsConsoleAndFindsRsdp)
{
  std::string const hello = "EFI Zq::Bootstrap\n\r";
  // In "both" the 1.0 entry comes ahead of the 2.0 entry and 0x2000 is still wanted, so the choice
  // goes by GUID and not by table order. The 1.0 pointer is taken only without a 2.0 one.
  std::vector<Rsdp_case> cases = {
    { "both", { { Other, (void *)0x10 }, { Acpi10, (void *)0x1000 }, { Acpi20, (void *)0x2000 } }, 0x2000, { hello } },
    { "only 1.0", { { Acpi10, (void *)0x1000 } }, 0x1000, { hello } },
    { "none", { { Other, (void *)0x10 } }, 0, { hello, "No RSDP found in EFI system table\n\r" } },
  };
  for (auto const &c : cases)
    {
      zq_test::Console_capture cap;
      Fake_efi fw;
      fw.config = c.config;
      fw.apply_config();
      // The stale rsdp of 0xdead makes the "none" case meaningful: the 0 expected there has to be
      // written by uefi_init().
      Efi_info info{ nullptr, nullptr, 0xdead };
      set_console(nullptr);
      uefi_init(&info, (EFI_HANDLE)0x1234, &fw.st);
      EXPECT_EQ(info.image, (EFI_HANDLE)0x1234) << c.what;
      EXPECT_EQ(info.system_table, &fw.st) << c.what;
      EXPECT_EQ(info.rsdp, c.want) << c.what;
      EXPECT_EQ(zq_test::print_calls, c.prints) << c.what;
      EXPECT_EQ(zq_test::initialize_lib_calls, 1) << c.what;
      EXPECT_EQ(console(), &uart_efi) << c.what;
    }
}

// Any entry of the configuration table by its GUID: the first entry with exactly that GUID,
// null without one (a GUID differing in its last byte is another).
TEST(EfiConfigTable, FindsAnEntryByItsGuid)
{
  EFI_GUID const dtb = { 0xb1b621d5, 0xf19c, 0x41a5, { 0x83, 0x0b, 0xd9, 0x15, 0x2c, 0x69, 0xaa, 0xe0 } };
  EFI_GUID near = dtb;
  // Flips the lowest bit of the last byte, 0xe0 to 0xe1, so a comparison that stops short of the
  // full 16 bytes would accept this GUID.
  near.Data4[7] ^= 1;
  struct Case
  {
    char const *what;
    std::vector<EFI_CONFIGURATION_TABLE> config;
    void *want;
  };
  std::vector<Case> const cases = {
    { "empty table", {}, nullptr },
    { "third of three", { { Other, (void *)0x10 }, { Acpi20, (void *)0x20 }, { dtb, (void *)0x30 } },
      (void *)0x30 },
    { "first of two with the GUID", { { dtb, (void *)0x40 }, { dtb, (void *)0x50 } }, (void *)0x40 },
    { "last byte differs", { { near, (void *)0x60 }, { Acpi10, (void *)0x70 } }, nullptr },
  };
  for (Case const &c : cases)
    {
      Fake_efi fw;
      fw.config = c.config;
      fw.apply_config();
      EXPECT_EQ(efi_config_table(dtb), c.want) << c.what;
    }
}

TEST(UartEfi, WriteIsOneOutputStringPerByte)
{
  Fake_efi fw;
  Uart_efi u;
  EXPECT_EQ(u.write("a\n\xe9", 3), 3);
  // The byte 0xe9 has to widen to 0x00e9; sign extension from a signed char would give 0xffe9. The
  // newline goes out alone, without a carriage return.
  std::vector<std::u16string> want = { u"a", u"\n", std::u16string(1, char16_t(0xe9)) };
  EXPECT_EQ(fw.output_calls, want);

  // firmware errors do not change the result
  fw.output_status = EFI_DEVICE_ERROR;
  EXPECT_EQ(u.write("bc", 2), 2);
  // Three strings from the first write and two from the second: the device error on "b" does not
  // keep "c" from being sent.
  EXPECT_EQ(fw.output_calls.size(), 5u);
}

TEST(UartEfi, GetCharWithoutKey)
{
  Fake_efi fw;
  Uart_efi u;
  EXPECT_EQ(u.char_avail(), 0);
  EXPECT_EQ(u.get_char(false), -1);
}

TEST(UartEfi, KeyIsReportedOnce)
{
  Fake_efi fw;
  fw.keys = { { 0, u'x' } };
  Uart_efi u;
  EXPECT_EQ(u.get_char(false), 'x');
  EXPECT_EQ(u.get_char(false), -1);
}

TEST(UartEfi, ScanCodeOnlyKeysAreDropped)
{
  Fake_efi fw;
  fw.keys = { { SCAN_UP, 0 }, { SCAN_ESC, 0 }, { 0, u'x' } };
  Uart_efi u;
  EXPECT_EQ(u.char_avail(), 1);
  // char_avail() has to read keys to judge them: two reads drop the scan-code keys and the third
  // finds 'x', which is held back until get_char() takes it.
  EXPECT_EQ(fw.read_calls, 3);
  EXPECT_EQ(u.char_avail(), 1);  // still pending, no further read
  EXPECT_EQ(fw.read_calls, 3);
  EXPECT_EQ(u.get_char(true), 'x');
  EXPECT_EQ(u.get_char(false), -1);
}

TEST(UartEfi, ControlOperationsDoNothing)
{
  Fake_efi fw;
  Uart_efi u;
  EXPECT_TRUE(u.startup(nullptr));
  EXPECT_TRUE(u.change_mode(3, 115200));
  EXPECT_FALSE(u.enable_rx_irq(true));
  u.irq_ack();
  u.shutdown();
  EXPECT_TRUE(fw.output_calls.empty());
  EXPECT_EQ(fw.read_calls, 0);
}

} // namespace
