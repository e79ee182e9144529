#pragma once
// What a firmware table says of the console UART: the result of the device-tree reader
// (dt_console.h) and of the ACPI SPCR reader (spcr.h). Plain data: the readers are pure
// functions over the table's bytes and touch no hardware.

#include <stdint.h>

namespace Firmware_tables {

// The register interfaces the loader can drive (the numbers of the UART record's kind,
// ZQ_UART_KIND_* in zq/boot.h).
enum class Uart_kind : uint8_t
{
  None = 0,
  Pl011 = 1,    // ARM PL011 with its divisor registers
  Sbsa = 2,     // the SBSA subset of the PL011: no divisor or line-control registers
  Cadence = 3,  // Cadence UART (ZynqMP, Zynq-7000)
  Ns16550 = 4,  // 16550 and compatibles, registers reg_shift apart
};

struct Uart_info
{
  Uart_kind kind;
  uint8_t reg_shift;     // 16550: log2 of the distance between registers (0 elsewhere)
  uint8_t reg_io_width;  // 16550: bytes per register access (1 or 4; 0 elsewhere)
  uint16_t irq;          // the GIC's interrupt number (SPI n is 32 + n), 0 when not given
  uint64_t base;         // physical address of the registers
  uint32_t clock;        // input clock in Hz, 0 when the table gives none
  uint32_t baud;         // the line's rate as the table gives it, 0 when it gives none
};

}
