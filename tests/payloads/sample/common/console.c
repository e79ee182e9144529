/*
 * Connects the C library's stdout and stderr to a polled UART and ends the run through
 * semihosting. A printed character goes through stdout_put and uart_putc to the device registers.
 * The kind and base set by console_init select the registers for output, input and draining, so it
 * has to be called first. Call console_drain before semihosting_exit, which does not wait for
 * pending output.
 */
#include "console.h"

#include <stdio.h>

static enum uart_kind uart_kind;
static uint64_t uart_base;

static inline uint32_t reg_read(unsigned offset)
{ return *(volatile uint32_t *)(uart_base + offset); }

static inline void reg_write(unsigned offset, uint32_t value)
{ *(volatile uint32_t *)(uart_base + offset) = value; }

enum
{
  CADENCE_SR = 0x2C, CADENCE_FIFO = 0x30,
  CADENCE_SR_RXEMPTY = 1u << 1, CADENCE_SR_TXEMPTY = 1u << 3, CADENCE_SR_TXFULL = 1u << 4,
  PL011_DR = 0x00, PL011_FR = 0x18,
  PL011_FR_BUSY = 1u << 3, PL011_FR_RXFE = 1u << 4, PL011_FR_TXFF = 1u << 5,
};

void console_init(enum uart_kind kind, uint64_t base)
{
  // A base of 0 turns the console off whatever the kind, so no register is accessed at address 0.
  uart_kind = base ? kind : UART_NONE;
  uart_base = base;
}

static void uart_putc(char c)
{
  switch (uart_kind)
    {
    case UART_CADENCE:
      while (reg_read(CADENCE_SR) & CADENCE_SR_TXFULL)
        ;
      reg_write(CADENCE_FIFO, (unsigned char)c);
      break;
    case UART_PL011:
      while (reg_read(PL011_FR) & PL011_FR_TXFF)
        ;
      reg_write(PL011_DR, (unsigned char)c);
      break;
    case UART_NONE:
      break;
    }
}

// Does not wait: -1 means no byte. The status is read first because reading the data register
// takes a byte out of the FIFO.
int console_getc(void)
{
  switch (uart_kind)
    {
    case UART_CADENCE:
      return reg_read(CADENCE_SR) & CADENCE_SR_RXEMPTY ? -1 : (int)(reg_read(CADENCE_FIFO) & 0xff);
    case UART_PL011:
      return reg_read(PL011_FR) & PL011_FR_RXFE ? -1 : (int)(reg_read(PL011_DR) & 0xff);
    case UART_NONE:
      break;
    }
  return -1;
}

// Room in the FIFO is enough for uart_putc, but here the FIFO must have emptied.
void console_drain(void)
{
  switch (uart_kind)
    {
    case UART_CADENCE:
      while (!(reg_read(CADENCE_SR) & CADENCE_SR_TXEMPTY))
        ;
      break;
    case UART_PL011:
      while (reg_read(PL011_FR) & PL011_FR_BUSY)
        ;
      break;
    case UART_NONE:
      break;
    }
}

// Line ends go out as CR LF, as the boot loader sends them.
static int stdout_put(char c, FILE *f)
{
  (void)f;
  if (c == '\n')
    uart_putc('\r');
  uart_putc(c);
  return (unsigned char)c;
}

static FILE stdout_file = FDEV_SETUP_STREAM(stdout_put, NULL, NULL, _FDEV_SETUP_WRITE);
FILE *const stdout = &stdout_file;
FILE *const stderr = &stdout_file;

// Semihosting SYS_EXIT (0x18) in its 64-bit form: x1 points at {reason, status}; reason
// ADP_Stopped_ApplicationExit (0x20026) makes QEMU exit with `status`.
_Noreturn void semihosting_exit(unsigned status)
{
  uint64_t block[2] = { 0x20026, status };
  register uint64_t x0 __asm__("x0") = 0x18;
  register uint64_t *x1 __asm__("x1") = block;
  // The "memory" clobber makes the compiler store `block` before the trap reads it.
  __asm__ volatile("hlt #0xf000" : "+r"(x0) : "r"(x1) : "memory");
  for (;;)
    __asm__ volatile("wfe");
}
