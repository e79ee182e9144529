/* zqfw: the board's UART, QEMU semihosting, PSCI reset, the identity map, the timer. */
#include "fw.h"

/* --- Cadence UART 0 ---------------------------------------------------------------------- */

#define UART_BASE 0xff000000ul
#define UART_CR 0x00
#define UART_MR 0x04
#define UART_BAUDGEN 0x18
#define UART_SR 0x2c
#define UART_FIFO 0x30
#define UART_BAUDDIV 0x34
#define CR_RXRES (1u << 0)
#define CR_TXRES (1u << 1)
#define CR_RXEN (1u << 2)
#define CR_TXEN (1u << 4)
#define SR_RXEMPTY (1u << 1)
#define SR_TXFULL (1u << 4)

static inline uint32_t volatile *uart_reg(unsigned ofs)
{
  return (uint32_t volatile *)(UART_BASE + ofs);
}

void uart_init(void)
{
  /* 8 data bits, no parity, 1 stop bit, 115200 baud from the 99.99 MHz reference. The
     transmitter and the receiver stay disabled until the control register enables them. */
  *uart_reg(UART_CR) = CR_RXRES | CR_TXRES;
  *uart_reg(UART_MR) = 0x20;
  *uart_reg(UART_BAUDGEN) = 124;
  *uart_reg(UART_BAUDDIV) = 6;
  *uart_reg(UART_CR) = CR_RXEN | CR_TXEN;
}

void uart_putc(unsigned c)
{
  while (*uart_reg(UART_SR) & SR_TXFULL)
    ;
  *uart_reg(UART_FIFO) = c & 0xff;
}

int uart_getc(void)
{
  if (*uart_reg(UART_SR) & SR_RXEMPTY)
    return -1;
  return (int)(*uart_reg(UART_FIFO) & 0xff);
}

void fw_puts(char const *s)
{
  while (*s)
    uart_putc((unsigned char)*s++);
}

void fw_puthex(uint64_t v)
{
  char buf[19] = "0x";
  int n = 2;
  for (int shift = 60; shift >= 0; shift -= 4)
    if ((v >> shift) || shift == 0 || n > 2)
      buf[n++] = "0123456789abcdef"[(v >> shift) & 0xf];
  buf[n] = 0;
  fw_puts(buf);
}

/* --- semihosting -------------------------------------------------------------------------- */

void fw_exit(unsigned status)
{
  uint64_t block[2] = { 0x20026 /* ADP_Stopped_ApplicationExit */, status };
  register uint64_t op __asm__("x0") = 0x18; /* SYS_EXIT */
  register uint64_t arg __asm__("x1") = (uint64_t)block;
  __asm__ volatile("hlt #0xf000" : : "r"(op), "r"(arg) : "memory");
  for (;;) /* QEMU ran without -semihosting */
    __asm__ volatile("wfe");
}

/* --- PSCI ------------------------------------------------------------------------------- */

void fw_system_reset(int off)
{
  /* SYSTEM_OFF, SYSTEM_RESET */
  register uint64_t fn __asm__("x0") = off ? 0x84000008 : 0x84000009;
  __asm__ volatile("smc #0" : "+r"(fn) : : "x1", "x2", "x3", "memory");
  fw_puts("zqfw: PSCI reset returned\r\n");   /* no PSCI on this machine */
  fw_exit(FW_EXIT_RETURNED);
}

/* --- identity map ------------------------------------------------------------------------- */

unsigned current_el(void)
{
  uint64_t el;
  __asm__ volatile("mrs %0, CurrentEL" : "=r"(el));
  return (el >> 2) & 3;
}

#define GIB (1ull << 30)
/* One level-1 table of 1 GiB blocks covers the 39-bit address space (T0SZ 25, 4 KiB granule). */
static uint64_t level1[512] __attribute__((aligned(4096)));

#define PTE_BLOCK 1ull
#define PTE_ATTR_NORMAL (0ull << 2) /* MAIR attribute 0 */
#define PTE_ATTR_DEVICE (1ull << 2) /* MAIR attribute 1 */
#define PTE_AP1 (1ull << 6)         /* RES1 in the EL2 regime, "EL0 access" in EL1's */
#define PTE_INNER_SHAREABLE (3ull << 8)
#define PTE_AF (1ull << 10)
#define PTE_PXN (1ull << 53)
#define PTE_XN (1ull << 54)         /* UXN at EL1 */
#define MAIR_VALUE 0x00ffull        /* 0: normal write-back RW-allocate, 1: device-nGnRnE */
#define TCR_T0SZ 25ull
#define TCR_WALK ((1ull << 8) | (1ull << 10) | (3ull << 12)) /* cacheable, inner shareable */
#define TCR_EL1_VALUE (TCR_T0SZ | TCR_WALK | (1ull << 23) /* EPD1 */ | (2ull << 30) /* TG1 4K */ \
                       | (2ull << 32) /* IPS 40 bits */)
#define TCR_EL2_VALUE (TCR_T0SZ | TCR_WALK | (2ull << 16) /* PS 40 bits */ | (1ull << 23) \
                       | (1ull << 31))
#define SCTLR_M (1ull << 0)
#define SCTLR_A (1ull << 1)
#define SCTLR_C (1ull << 2)
#define SCTLR_I (1ull << 12)
#define SCTLR_WXN (1ull << 19)

void mmu_init(unsigned el)
{
  uint64_t normal = PTE_BLOCK | PTE_ATTR_NORMAL | PTE_INNER_SHAREABLE | PTE_AF;
  uint64_t device = PTE_BLOCK | PTE_ATTR_DEVICE | PTE_AF | PTE_XN | (el == 1 ? PTE_PXN : 0);
  if (el == 2)
    {
      normal |= PTE_AP1;
      device |= PTE_AP1;
    }
  level1[0] = 0 * GIB | normal;      /* DDR low, 0 - 2 GiB */
  level1[1] = 1 * GIB | normal;
  level1[2] = 2 * GIB | device;      /* PL, QSPI, PCIe, peripherals (0xf800_0000, 0xff00_0000, ...) */
  level1[3] = 3 * GIB | device;
  level1[32] = 32 * GIB | normal;    /* DDR high, 0x8_0000_0000 - 0x8_7fff_ffff */
  level1[33] = 33 * GIB | normal;

  uint64_t sctlr;
  __asm__ volatile("dsb sy" ::: "memory");
  if (el == 2)
    {
      __asm__ volatile("msr mair_el2, %0\n\tmsr tcr_el2, %1\n\tmsr ttbr0_el2, %2\n\tisb\n\t"
                       "tlbi alle2\n\tdsb sy\n\tic iallu\n\tdsb sy\n\tisb"
                       : : "r"(MAIR_VALUE), "r"(TCR_EL2_VALUE), "r"(level1) : "memory");
      __asm__ volatile("mrs %0, sctlr_el2" : "=r"(sctlr));
      sctlr = (sctlr | SCTLR_M | SCTLR_C | SCTLR_I) & ~(SCTLR_A | SCTLR_WXN);
      __asm__ volatile("msr sctlr_el2, %0\n\tisb" : : "r"(sctlr) : "memory");
    }
  else
    {
      __asm__ volatile("msr mair_el1, %0\n\tmsr tcr_el1, %1\n\tmsr ttbr0_el1, %2\n\tisb\n\t"
                       "tlbi vmalle1\n\tdsb sy\n\tic iallu\n\tdsb sy\n\tisb"
                       : : "r"(MAIR_VALUE), "r"(TCR_EL1_VALUE), "r"(level1) : "memory");
      __asm__ volatile("mrs %0, sctlr_el1" : "=r"(sctlr));
      sctlr = (sctlr | SCTLR_M | SCTLR_C | SCTLR_I) & ~(SCTLR_A | SCTLR_WXN);
      __asm__ volatile("msr sctlr_el1, %0\n\tisb" : : "r"(sctlr) : "memory");
    }
}

/* Makes code written through the data side visible to instruction fetches. */
void sync_icache(void const *start, uint64_t size)
{
  uint64_t ctr;
  __asm__ volatile("mrs %0, ctr_el0" : "=r"(ctr));
  uint64_t line = 4ull << ((ctr >> 16) & 0xf);
  for (uint64_t a = (uint64_t)start & ~(line - 1); a < (uint64_t)start + size; a += line)
    __asm__ volatile("dc cvau, %0" : : "r"(a) : "memory");
  __asm__ volatile("dsb ish\n\tic iallu\n\tdsb ish\n\tisb" ::: "memory");
}

/* --- timer -------------------------------------------------------------------------------- */

void fw_stall(uint64_t microseconds)
{
  uint64_t freq, start, now;
  __asm__ volatile("mrs %0, cntfrq_el0\n\tisb\n\tmrs %1, cntpct_el0" : "=r"(freq), "=r"(start));
  uint64_t ticks = microseconds * freq / 1000000;
  do
    __asm__ volatile("isb\n\tmrs %0, cntpct_el0" : "=r"(now));
  while (now - start < ticks);
}
