#include "ARCH-arm64/board_qemu_virt.h"

#include "drivers.h"
#include "efi_platform.h"

Board_description const qemu_virt_board = {
  .name = "qemu_virt",
  .uart = Uart_pl011::console,
  .uart_base = 0x09000000,    // the machine's "pl011" node, VIRT_UART
  .uart_clock = 24000000,     // its reference clock, the machine's "apb-pclk"
  .uart_baud = 115200,
  .uart_irq = 33,             // SPI 1 (VIRT_UART's interrupt)
  .claim_handed_over = Platform_efi::claim_handed_over_memory,
};
