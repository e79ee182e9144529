#include "firmware_tables/spcr.h"

#include <string.h>

namespace Firmware_tables {

namespace {

// Field offsets of the SPCR (Microsoft's "Serial Port Console Redirection Table", after the
// 36-byte ACPI header).
constexpr size_t Len = 4, Revision = 8, Interface_type = 36, Base_space = 40,
                 Base_access = 43, Base_address = 44, Interrupt_type = 52, Gsiv = 54,
                 Baud_code = 58, Clock = 80, Precise_baud = 84;
constexpr size_t Min_size = 80;       // revisions 1 and 2
constexpr uint8_t Space_memory = 0;   // generic address structure: system memory
constexpr uint8_t Access_dword = 3;   // generic address structure: 32-bit accesses
constexpr uint8_t Irq_gic = 0x08;     // interrupt type bit 3: ARM GIC, the GSIV is valid
constexpr uint32_t Max_xsdt = 36 + 8 * 256;

uint32_t le32(uint8_t const *p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
uint64_t le64(uint8_t const *p) { return le32(p) | uint64_t(le32(p + 4)) << 32; }

// the baud codes of the table: 3 9600, 4 19200, 6 57600, 7 115200; 0 "as is"
uint32_t baud(uint8_t code)
{
  switch (code)
    {
    case 3: return 9600;
    case 4: return 19200;
    case 6: return 57600;
    case 7: return 115200;
    }
  return 0;
}

}

char const *spcr_status_text(Spcr_status s)
{
  switch (s)
    {
    case Spcr_status::Ok: return "a console";
    case Spcr_status::Too_short: return "SPCR shorter than its fields";
    case Spcr_status::Bad_signature: return "not an SPCR";
    case Spcr_status::Unknown_type: return "SPCR interface type the loader has no driver for";
    case Spcr_status::Not_memory: return "SPCR base address not in system memory";
    }
  return "?";
}

Spcr_console spcr_find_console(void const *table, size_t size)
{
  Spcr_console r{};
  auto t = static_cast<uint8_t const *>(table);
  if (!t || size < Min_size)
    {
      r.status = Spcr_status::Too_short;
      return r;
    }
  if (memcmp(t, "SPCR", 4))
    {
      r.status = Spcr_status::Bad_signature;
      return r;
    }
  size_t len = le32(t + Len);
  if (len < Min_size || len > size)
    {
      r.status = Spcr_status::Too_short;
      return r;
    }
  r.interface_type = t[Interface_type];
  switch (r.interface_type)
    {
    case 0x03: r.uart.kind = Uart_kind::Pl011; break;
    case 0x0d: case 0x0e: r.uart.kind = Uart_kind::Sbsa; break;
    case 0x00: case 0x12:
      r.uart.kind = Uart_kind::Ns16550;
      r.uart.reg_shift = t[Base_access] == Access_dword ? 2 : 0;
      r.uart.reg_io_width = t[Base_access] == Access_dword ? 4 : 1;
      break;
    default:
      r.status = Spcr_status::Unknown_type;
      return r;
    }
  r.uart.base = le64(t + Base_address);
  if (t[Base_space] != Space_memory || !r.uart.base)
    {
      r.status = Spcr_status::Not_memory;
      return r;
    }
  uint32_t gsiv = le32(t + Gsiv);
  if ((t[Interrupt_type] & Irq_gic) && gsiv < 0x10000)
    r.uart.irq = uint16_t(gsiv);
  r.uart.baud = baud(t[Baud_code]);
  uint8_t rev = t[Revision];
  if (rev >= 3 && len >= Clock + 4)
    r.uart.clock = le32(t + Clock);
  if (rev >= 4 && len >= Precise_baud + 4 && le32(t + Precise_baud))
    r.uart.baud = le32(t + Precise_baud);
  r.status = Spcr_status::Ok;
  return r;
}

void const *acpi_find_table(void const *rsdp, char const sig[4], size_t *size)
{
  // RSDP: "RSD PTR " at 0, revision at 15, the XSDT's address at 24 (revision 2 on)
  auto p = static_cast<uint8_t const *>(rsdp);
  if (!p || memcmp(p, "RSD PTR ", 8) || p[15] < 2)
    return nullptr;
  auto x = reinterpret_cast<uint8_t const *>(uintptr_t(le64(p + 24)));
  if (!x || memcmp(x, "XSDT", 4))
    return nullptr;
  // (an XSDT lists a few dozen tables: a length beyond this is damage, not read)
  uint32_t xlen = le32(x + Len);
  if (xlen > Max_xsdt)
    xlen = Max_xsdt;
  for (uint32_t off = 36; off + 8 <= xlen; off += 8)
    {
      auto t = reinterpret_cast<uint8_t const *>(uintptr_t(le64(x + off)));
      if (t && !memcmp(t, sig, 4))
        {
          *size = le32(t + Len);
          return t;
        }
    }
  return nullptr;
}

}
