/* zqfw: the minimal UEFI environment for QEMU's xlnx-zcu102 (test use only). */
#pragma once

#include <stdint.h>
#include <stddef.h>
#include <efi.h>

/* Memory layout (see README.md). */
#define FW_BASE        0x800000000ull  /* the firmware itself: code, data, stacks, tables, pool */
#define FW_STAGE       0x810000000ull  /* where QEMU puts the image file (-device loader) */
#define FW_STAGE_MAX   0x30000000ull   /* largest image file read from there (768 MiB) */
#define FW_LOAD        0x10000000ull   /* where the image is loaded (low DDR, page aligned) */
#define FW_LOAD_LIMIT  0x80000000ull   /* the loaded image must end at or below this */
#define FW_TPIDR_EL0   0x7a7166770000ull /* TPIDR_EL0 at the image's entry: a value of the firmware's */

/* QEMU exit statuses of the firmware itself (the image may end QEMU with its own). */
enum
{
  FW_EXIT_RETURNED = 3,   /* the image returned or called Exit/ResetSystem */
  FW_EXIT_NO_IMAGE = 4,   /* no image that this firmware can start, or a wrong EL */
  FW_EXIT_EXCEPTION = 5,  /* an exception reached the firmware's vectors */
};

/* hw.c: UART, semihosting, MMU, timer */
void uart_init(void);
void uart_putc(unsigned c);
int uart_getc(void);                 /* -1 when no character is waiting */
void fw_puts(char const *s);
void fw_puthex(uint64_t v);
__attribute__((noreturn)) void fw_exit(unsigned status);
/* The machine's reset (or power-off) through PSCI by SMC, which QEMU's xlnx-zcu102 answers
   itself: QEMU resets the machine, or ends with status 0 under -no-reboot. */
__attribute__((noreturn)) void fw_system_reset(int off);
unsigned current_el(void);
void mmu_init(unsigned el);
void sync_icache(void const *start, uint64_t size);
void fw_stall(uint64_t microseconds);

/* services.c: the system table and its services */
EFI_SYSTEM_TABLE *services_init(void);
EFI_HANDLE services_add_image(void *base, uint64_t size);
uint32_t crc32(void const *data, uint64_t size, uint32_t crc);

/* pe.c: PE32+ loading */
char const *pe_load(uint8_t const *file, uint64_t file_max, uint8_t *dest, uint64_t dest_max,
                    uint64_t *image_size, uint64_t *entry);
