#pragma once
// The generic board: any AArch64 machine under UEFI firmware that stays active while the
// loader runs. Its description is filled at run time from what the firmware tells:
// - the console UART from the device tree in the configuration table
//   (b1b621d5-f19c-41a5-830b-d9152c69aae0) first, else from the ACPI SPCR; PL011 (and its
//   SBSA subset) and Cadence UARTs are driven. The line stays as the firmware left it unless
//   the table gives both the input clock and the baud rate: the user watches the firmware's
//   console at the firmware's rate, and a divisor from a guessed clock would garble it;
// - when no table describes a UART the loader drives: the firmware's console (ConOut) stays
//   the loader's console for the whole boot, with a WARNING line, and the kernel is told of no
//   UART;
// - RAM from the firmware's memory map, every bank (the UEFI platform's, efi_platform.h);
// - the platform name in the kernel info page: generic_platform_name() below.

#include "board.h"
#include "efi.h"
#include "efi_platform.h"
#include "firmware_tables/uart_info.h"

struct Generic_console
{
  Firmware_tables::Uart_info uart;  // kind None: nothing usable found
  char const *source;               // "device tree", "SPCR" or null
  char const *dt_problem;           // why the device tree gave none (null when it gave one)
  char const *spcr_problem;         // why the SPCR gave none (null when it gave one or was not read)
  char const *path;                 // the device tree's stdout-path (not NUL-terminated), or null
  int path_len;
  char const *platform_name;
  void const *fdt;                  // the device tree, when the firmware gave one
};

// What the tables describe (either may be null: no device tree, no ACPI root pointer). Pure.
// The platform name: the device tree's (dt_platform_name: "zynqmp" for an "xlnx,zynqmp" root,
// "qemu_virt" for QEMU's virt) when there is a tree; else "qemu_virt" when the SPCR's OEM ID
// is QEMU's ("BOCHS "); else "generic".
Generic_console generic_find_console(void const *fdt, void const *rsdp);

// The board description for what was found: the UART's driver for its kind (null when none),
// base, interrupt, baud rate, and the input clock only when both clock and baud are known.
void generic_describe(Board_description *d, Generic_console const &c);

// Whether the UART's register page [base, base + 4 KiB) overlaps memory the firmware's map
// lists (other than memory-mapped I/O): a table that puts the console into RAM is not
// believed, for the loader would write into that RAM.
bool generic_uart_in_memory(Efi_memory_map const &map, uint64_t base);

extern Board_description const generic_board;

class Platform_generic : public Platform_efi
{
public:
  explicit Platform_generic(Board_description &d) : Platform_efi(d), _desc(d) {}
  // Reads the firmware's tables into the description; the generic board fits every UEFI
  // machine (the firmware console when nothing else), so it always succeeds.
  bool probe() override;
  void init() override;
  void init_regions() override;

private:
  Board_description &_desc;
  Generic_console _found{};
};
