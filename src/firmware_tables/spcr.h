#pragma once
// The console UART that an ACPI Serial Port Console Redirection table describes: interface
// type (0x03 PL011, 0x0D/0x0E the SBSA subset, 0x00/0x12 16550), base (system memory only),
// GSIV, baud code; from revision 3 on the input clock, from revision 4 the precise baud rate.
// Pure: reads at most `size` bytes and no byte past the table's own length.

#include <stddef.h>
#include "firmware_tables/uart_info.h"

namespace Firmware_tables {

enum class Spcr_status : uint8_t
{
  Ok,
  Too_short,         // fewer bytes than the table's fields, or its length field says so
  Bad_signature,     // not "SPCR"
  Unknown_type,      // an interface type the loader has no driver for
  Not_memory,        // the base address is not in system memory space (or is 0)
};

char const *spcr_status_text(Spcr_status s);

struct Spcr_console
{
  Spcr_status status;
  uint8_t interface_type;
  Uart_info uart;        // valid when status is Ok
};

Spcr_console spcr_find_console(void const *table, size_t size);

// The table with the given 4-character signature among the XSDT's entries of the ACPI root
// pointer `rsdp` (revision 2 and later), or null; each table's length (its header's) is
// returned in *size. Tables are reached by their physical address (the loader runs
// identity-mapped).
void const *acpi_find_table(void const *rsdp, char const sig[4], size_t *size);

}
