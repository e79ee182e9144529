#pragma once
// A board as data: what the loader must know of a machine that its firmware does not tell it.
// A board is one of these and, where it differs from what the UEFI platform does
// (efi_platform.h), a few operations of its own (zynqmp: the RAM scan and the reset
// registers). The board table (boards.txt) lists the boards that the build knows.

#include <stdint.h>

class Uart;

struct Board_description
{
  // The board's name: the build's BOARD, and the platform name in the kernel info page.
  char const *name;
  // The driver of the console UART's kind: its static instance for the UART's input clock
  // (Uart_cadence::console, Uart_pl011::console).
  Uart &(*uart)(uint32_t clock);
  uint64_t uart_base;    // physical base address of the UART's registers (one 4 KiB page)
  uint32_t uart_clock;   // the UART's input clock, Hz
  uint32_t uart_baud;
  uint16_t uart_irq;     // its interrupt for the kernel (the GIC's number: SPI n is 32 + n)
  // Run before the jump, or null: Platform_efi::claim_handed_over_memory on a board whose
  // firmware counts what the kernel receives in RAM as free (and may map it non-executable or
  // hand it out while it still runs). A pointer, so that a board without it links none of it.
  void (*claim_handed_over)();
};
