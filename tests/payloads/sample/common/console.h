#pragma once
// Console of the sample programs: one polled UART, reached through the C library's stdout
// (printf, puts). Nothing is set up here; the boot loader left the UART running.

#include <stdint.h>

#pragma GCC visibility push(hidden)

enum uart_kind
{
  UART_NONE = 0,    // silent: everything written is dropped
  UART_CADENCE = 1, // Cadence UART (zynqmp): SR 0x2C bit 4 TX full, FIFO 0x30
  UART_PL011 = 2,   // Arm PL011 (QEMU virt): FR 0x18 bit 5 TX full, DR 0x00
};

void console_init(enum uart_kind kind, uint64_t base);

// The next received byte, or -1 when the receive FIFO is empty (or the console silent).
int console_getc(void);

// Waits until the UART has sent everything (before the programs end QEMU).
void console_drain(void);

// Ends QEMU through semihosting with `status` as its exit status; does not return.
_Noreturn void semihosting_exit(unsigned status);

#pragma GCC visibility pop
