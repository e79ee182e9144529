/* What a kernel shares with the Zq Bootstrapper: the kernel info page (KIP) and its memory
 * descriptors, the kernel options record with its UART record, the module information record,
 * and their constants. docs/kernel-interface.md says what each field means and who sets it.
 *
 * Freestanding C99 and C++: nothing but <stdint.h> and <stddef.h>. All records are
 * little-endian. The loader itself is built on these definitions.
 *
 * A kernel places one KIP (a page of its image, in a program header of type ZQ_PT_KIP) and one
 * kernel options record (in a program header of type ZQ_PT_KERNEL_OPTIONS) per node; struct
 * zq_kip_page is a ready layout of the KIP's page. */
#ifndef ZQ_BOOT_H
#define ZQ_BOOT_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* --- program headers ------------------------------------------------------------------------ */

#define ZQ_PT_KIP 0x10              /* p_type of the segment holding the KIP page(s) */
#define ZQ_PT_KERNEL_OPTIONS 0x11   /* p_type of the segment holding the options records */

/* --- kernel info page ----------------------------------------------------------------------- */

#define ZQ_KIP_MAGIC 0x4be6715aU
#define ZQ_KIP_VERSION UINT64_C(0x87004444)
#define ZQ_KIP_VERSION_MASK UINT64_C(0xff00ffff)  /* the loader compares the version under this mask */
#define ZQ_KIP_PAGE_SIZE 4096
#define ZQ_KIP_SIZE 760                     /* struct zq_kip; strings and descriptors follow */

/* The feature strings the loader reads from the KIP's string list. */
#define ZQ_KIP_FEATURE_HYP "arm:hyp"            /* the kernel must run at EL2 */
#define ZQ_KIP_FEATURE_UTEST_OPTS "utest_opts=" /* followed by filler the loader overwrites */

/* The kernel info page up to its CPU identification block. It starts a page of the kernel's
 * image; the string list and the memory descriptors follow in the same page. */
struct zq_kip
{
  uint32_t magic;               /* 0x000, ZQ_KIP_MAGIC (kernel) */
  uint32_t _res0;
  uint64_t version;             /* 0x008, ZQ_KIP_VERSION (kernel) */
  uint8_t strings_offset;       /* 0x010, the string list at 16 * this (kernel) */
  uint8_t _res1[8];
  uint8_t node;                 /* 0x019 (kernel) */
  uint8_t _res2[46];
  uint64_t mempgr_ip;           /* 0x048, the pager's entry (loader) */
  uint8_t _res3[56];
  uint64_t roottask_ip;         /* 0x088, the root task's entry (loader) */
  uint8_t _res4[28];
  uint32_t mem_desc_offset;     /* 0x0ac, the memory descriptors, from the KIP (kernel) */
  uint8_t _res5[272];
  uint64_t mbi_address;         /* 0x1c0, the module information record (loader) */
  uint8_t _res6[24];
  char platform_name[16];       /* 0x1e0, NUL-terminated (loader) */
  uint8_t _res7[8];

  /* CPU identification: the system registers as the loader reads them (loader). */
  uint64_t midr;                /* 0x1f8 */
  uint64_t mpidr;               /* 0x200 */
  uint64_t revidr;              /* 0x208 */
  uint64_t id_pfr0;             /* 0x210 */
  uint64_t id_pfr1;             /* 0x218 */
  uint64_t _res8;               /* 0x220 */
  uint64_t id_dfr0;             /* 0x228 */
  uint64_t id_afr0;             /* 0x230 */
  uint64_t id_mmfr0;            /* 0x238 */
  uint64_t id_mmfr1;            /* 0x240 */
  uint64_t id_mmfr2;            /* 0x248 */
  uint64_t id_mmfr3;            /* 0x250 */
  uint64_t id_isar0;            /* 0x258 */
  uint64_t id_isar1;            /* 0x260 */
  uint64_t id_isar2;            /* 0x268 */
  uint64_t id_isar3;            /* 0x270 */
  uint64_t id_isar4;            /* 0x278 */
  uint64_t id_isar5;            /* 0x280 */
  uint64_t id_isar6;            /* 0x288 */
  uint64_t _res9[3];            /* 0x290 .. 0x2a0 */
  uint64_t id_aa64dfr0;         /* 0x2a8 */
  uint64_t id_aa64dfr1;         /* 0x2b0 */
  uint64_t id_aa64isar0;        /* 0x2b8 */
  uint64_t id_aa64isar1;        /* 0x2c0 */
  uint64_t id_aa64isar2;        /* 0x2c8 */
  uint64_t id_aa64mmfr0;        /* 0x2d0 */
  uint64_t id_aa64mmfr1;        /* 0x2d8 */
  uint64_t _res10;              /* 0x2e0 */
  uint64_t id_aa64pfr0;         /* 0x2e8 */
  uint64_t id_aa64pfr1;         /* 0x2f0 */
};

/* One memory descriptor, 16 bytes: l holds the type (bits 0-3), the sub-type (bits 4-7), the
 * map flag (bit 8) and the first address (bits 10-63, KiB aligned); h the last address
 * (inclusive, its low 10 bits set). The list ends at the first descriptor of type 0. */
struct zq_mem_desc
{
  uint64_t l;
  uint64_t h;
};

#define ZQ_MD_TYPE_MASK UINT64_C(0xf)
#define ZQ_MD_SUB_TYPE_SHIFT 4
#define ZQ_MD_SUB_TYPE_MASK UINT64_C(0xf)
#define ZQ_MD_MAP_FLAG UINT64_C(0x100)
#define ZQ_MD_START_MASK (~UINT64_C(0x3ff))

/* Descriptor types. */
#define ZQ_MD_CONVENTIONAL 1    /* RAM */
#define ZQ_MD_RESERVED 2        /* the kernel's image */
#define ZQ_MD_DEDICATED 3       /* the pager's image */
#define ZQ_MD_INFO 13
#define ZQ_MD_BOOTLOADER 14     /* the root task, the module information record, the modules */
#define ZQ_MD_ARCH 15           /* the firmware's ranges */

/* Sub-types. */
#define ZQ_MD_SUB_BOOT 7            /* of ZQ_MD_BOOTLOADER */
#define ZQ_MD_SUB_FW_RUNTIME 1      /* of ZQ_MD_ARCH: run-time services code and data */
#define ZQ_MD_SUB_FW_ACPI 2         /* of ZQ_MD_ARCH: ACPI tables and ACPI NVS memory */
#define ZQ_MD_SUB_FW_MMIO 3         /* of ZQ_MD_ARCH: memory-mapped I/O */
#define ZQ_MD_SUB_FW_RESERVED 4     /* of ZQ_MD_ARCH: reserved and every other memory type */

static inline unsigned zq_md_type(struct zq_mem_desc const *d)
{ return (unsigned)(d->l & ZQ_MD_TYPE_MASK); }
static inline unsigned zq_md_sub_type(struct zq_mem_desc const *d)
{ return (unsigned)((d->l >> ZQ_MD_SUB_TYPE_SHIFT) & ZQ_MD_SUB_TYPE_MASK); }
static inline int zq_md_map_flag(struct zq_mem_desc const *d)
{ return (d->l & ZQ_MD_MAP_FLAG) != 0; }
static inline uint64_t zq_md_start(struct zq_mem_desc const *d)
{ return d->l & ZQ_MD_START_MASK; }
static inline uint64_t zq_md_end(struct zq_mem_desc const *d) { return d->h; }

/* A ready layout of the KIP's page: the string list at 0x300 (strings_offset
 * ZQ_KIP_PAGE_STRINGS / 16), the descriptors at 0x400 up to the page's end. */
#define ZQ_KIP_PAGE_STRINGS 0x300
#define ZQ_KIP_PAGE_MEM_DESC 0x400
#define ZQ_KIP_PAGE_MEM_DESCS ((ZQ_KIP_PAGE_SIZE - ZQ_KIP_PAGE_MEM_DESC) / 16)

struct zq_kip_page
{
  struct zq_kip kip;
  uint8_t _res[ZQ_KIP_PAGE_STRINGS - ZQ_KIP_SIZE];
  char strings[ZQ_KIP_PAGE_MEM_DESC - ZQ_KIP_PAGE_STRINGS];  /* version, features, "" */
  struct zq_mem_desc mem_desc[ZQ_KIP_PAGE_MEM_DESCS];
};

/* The string list and the memory descriptors of any KIP, by its offsets. */
static inline char const *zq_kip_strings(struct zq_kip const *kip)
{ return (char const *)kip + 16u * kip->strings_offset; }
static inline struct zq_mem_desc const *zq_kip_mem_desc(struct zq_kip const *kip)
{ return (struct zq_mem_desc const *)((char const *)kip + kip->mem_desc_offset); }

/* --- kernel options record ------------------------------------------------------------------ */

#define ZQ_KOPT_MAGIC 0x5a714b43U
#define ZQ_KOPT_VERSION 4U
#define ZQ_KOPT_SIZE 192

/* Flag bits: those the kernel's command-line options set, then those the loader sets itself. */
#define ZQ_KOPT_WAIT 0x1U               /* -wait */
#define ZQ_KOPT_SERIAL_ESC 0x2U         /* -serial_esc */
#define ZQ_KOPT_NOSERIAL 0x4U           /* -noserial (also the loader's own -noserial) */
#define ZQ_KOPT_NOSCREEN 0x8U           /* -noscreen */
#define ZQ_KOPT_ESC 0x10U               /* -esc */
#define ZQ_KOPT_NOXDB 0x20U             /* -noxdb */
#define ZQ_KOPT_NOHLT 0x80U             /* -nohlt */
#define ZQ_KOPT_APIC 0x100U             /* -apic */
#define ZQ_KOPT_LOADCNT 0x200U          /* -loadcnt */
#define ZQ_KOPT_WATCHDOG 0x400U         /* -watchdog */
#define ZQ_KOPT_IRQ0 0x2000U            /* -irq0 */
#define ZQ_KOPT_NOSFN 0x8000U           /* -nosfn */
#define ZQ_KOPT_XDB_NEVER_STOP 0x10000U /* -xdb_never_stop */
#define ZQ_KOPT_KMEMSIZE 0x20000U       /* -kmemsize=N: kmemsize holds N */
#define ZQ_KOPT_TBUF_ENTRIES 0x40000U   /* -tbuf_entries=N: tbuf_entries holds N */
#define ZQ_KOPT_OUT_BUF 0x80000U        /* -out_buf=N: out_buf holds N */
#define ZQ_KOPT_BOARD_UART 0x700000U    /* bits 20-22: the uart record is filled */
#define ZQ_KOPT_XDB_CMD 0x800000U       /* -xdb_cmd=TEXT: xdb_cmd holds TEXT */

/* Access types of the UART record: how the kernel reaches the UART's registers. */
#define ZQ_UART_ACCESS_MMIO32 2         /* memory-mapped, 32-bit accesses (every board's) */

/* The UART record's flags (byte 18): 0 from the boards that know their UART (zynqmp,
   qemu_virt); the generic board, which finds it in the firmware's tables, sets
   ZQ_UART_FLAG_FOUND and the UART's kind in the low four bits, and puts the physical address of
   the firmware's device tree (0 when it gave none) into bytes 0-7. A clock of 0 means the line
   runs as the firmware left it (its divisor was not touched). */
#define ZQ_UART_FLAG_FOUND 0x80U
#define ZQ_UART_KIND_MASK 0x0fU
#define ZQ_UART_KIND_PL011 1U           /* Arm PL011 */
#define ZQ_UART_KIND_SBSA 2U            /* the SBSA subset of the PL011 (no divisor registers) */
#define ZQ_UART_KIND_CADENCE 3U         /* Cadence UART */
#define ZQ_UART_KIND_NS16550 4U         /* 16550 */

/* The UART record: the board's UART as the loader leaves it set up. */
struct __attribute__((packed)) zq_uart_config
{
  uint64_t reserved;            /* 0, not written (generic board: the device tree's address) */
  uint32_t base_baud;           /* 8, the UART's input clock in Hz */
  uint32_t baud;                /* 12 */
  uint16_t irq;                 /* 16 */
  uint8_t flags;                /* 18 */
  uint8_t access_type;          /* 19 */
  uint64_t base_address;        /* 20, physical address of the registers */
};

/* One node's kernel options record, 192 bytes; need not be aligned. */
struct __attribute__((packed)) zq_kernel_options
{
  uint32_t magic;               /* 0, ZQ_KOPT_MAGIC (kernel) */
  uint32_t version;             /* 4, ZQ_KOPT_VERSION (kernel) */
  uint32_t flags;               /* 8, ZQ_KOPT_* bits ORed in (loader) */
  uint32_t kmemsize;            /* 12 (loader) */
  struct zq_uart_config uart;   /* 16 (loader) */
  uint8_t platform_word[8];     /* 44 (loader) */
  char xdb_cmd[128];            /* 52, NUL-terminated (loader) */
  uint32_t tbuf_entries;        /* 180 (loader) */
  uint32_t out_buf;             /* 184 (loader) */
  uint32_t node;                /* 188 (kernel) */
};

/* --- module information record -------------------------------------------------------------- */

/* Module kinds: an entry's flags, and bits 0-2 of a directory record's flags. */
#define ZQ_MOD_PLAIN 0
#define ZQ_MOD_KERNEL 1
#define ZQ_MOD_MEMPGR 2
#define ZQ_MOD_ROOTTASK 3
#define ZQ_MOD_KIND_MASK 7
#define ZQ_MOD_COUNT_MAX 128    /* the most entries a record has */

/* One module: where the loader moved it, and its command line. */
struct zqutil_zqmod_mod
{
  uint64_t flags;       /* 0x00, module kind, 0 for internal modules */
  uint64_t mod_start;   /* 0x08, first byte */
  uint64_t mod_end;     /* 0x10, one past the last byte */
  uint64_t cmdline;     /* 0x18, address of a NUL-terminated copy inside the record */
};

/* The record's header at the KIP's mbi_address; the entries follow it. */
struct zqutil_zqmod_info
{
  uint8_t reserved0[16];
  uint64_t mods;        /* 0x10, address of the entry array */
  uint32_t mods_count;  /* 0x18 */
  uint8_t reserved1[20];
};

/* --- the layouts held ----------------------------------------------------------------------- */

#if defined(__cplusplus) || (defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L)
#ifdef __cplusplus
#define ZQ_BOOT_ASSERT(c, m) static_assert(c, m)
#else
#define ZQ_BOOT_ASSERT(c, m) _Static_assert(c, m)
#endif
ZQ_BOOT_ASSERT(sizeof(struct zq_kip) == ZQ_KIP_SIZE, "KIP size");
ZQ_BOOT_ASSERT(offsetof(struct zq_kip, version) == 0x008, "KIP layout");
ZQ_BOOT_ASSERT(offsetof(struct zq_kip, strings_offset) == 0x010, "KIP layout");
ZQ_BOOT_ASSERT(offsetof(struct zq_kip, node) == 0x019, "KIP layout");
ZQ_BOOT_ASSERT(offsetof(struct zq_kip, mempgr_ip) == 0x048, "KIP layout");
ZQ_BOOT_ASSERT(offsetof(struct zq_kip, roottask_ip) == 0x088, "KIP layout");
ZQ_BOOT_ASSERT(offsetof(struct zq_kip, mem_desc_offset) == 0x0ac, "KIP layout");
ZQ_BOOT_ASSERT(offsetof(struct zq_kip, mbi_address) == 0x1c0, "KIP layout");
ZQ_BOOT_ASSERT(offsetof(struct zq_kip, platform_name) == 0x1e0, "KIP layout");
ZQ_BOOT_ASSERT(offsetof(struct zq_kip, midr) == 0x1f8, "KIP layout");
ZQ_BOOT_ASSERT(offsetof(struct zq_kip, id_isar6) == 0x288, "KIP layout");
ZQ_BOOT_ASSERT(offsetof(struct zq_kip, id_aa64dfr0) == 0x2a8, "KIP layout");
ZQ_BOOT_ASSERT(offsetof(struct zq_kip, id_aa64pfr0) == 0x2e8, "KIP layout");
ZQ_BOOT_ASSERT(sizeof(struct zq_mem_desc) == 16, "descriptor size");
ZQ_BOOT_ASSERT(sizeof(struct zq_kip_page) == ZQ_KIP_PAGE_SIZE, "KIP page size");
ZQ_BOOT_ASSERT(offsetof(struct zq_kip_page, strings) == ZQ_KIP_PAGE_STRINGS, "KIP page layout");
ZQ_BOOT_ASSERT(offsetof(struct zq_kip_page, mem_desc) == ZQ_KIP_PAGE_MEM_DESC, "KIP page layout");
ZQ_BOOT_ASSERT(sizeof(struct zq_uart_config) == 28, "UART record size");
ZQ_BOOT_ASSERT(offsetof(struct zq_uart_config, base_baud) == 8, "UART record layout");
ZQ_BOOT_ASSERT(offsetof(struct zq_uart_config, irq) == 16, "UART record layout");
ZQ_BOOT_ASSERT(offsetof(struct zq_uart_config, access_type) == 19, "UART record layout");
ZQ_BOOT_ASSERT(offsetof(struct zq_uart_config, base_address) == 20, "UART record layout");
ZQ_BOOT_ASSERT(sizeof(struct zq_kernel_options) == ZQ_KOPT_SIZE, "options record size");
ZQ_BOOT_ASSERT(offsetof(struct zq_kernel_options, flags) == 8, "options record layout");
ZQ_BOOT_ASSERT(offsetof(struct zq_kernel_options, uart) == 16, "options record layout");
ZQ_BOOT_ASSERT(offsetof(struct zq_kernel_options, platform_word) == 44, "options record layout");
ZQ_BOOT_ASSERT(offsetof(struct zq_kernel_options, xdb_cmd) == 52, "options record layout");
ZQ_BOOT_ASSERT(offsetof(struct zq_kernel_options, tbuf_entries) == 180, "options record layout");
ZQ_BOOT_ASSERT(offsetof(struct zq_kernel_options, out_buf) == 184, "options record layout");
ZQ_BOOT_ASSERT(offsetof(struct zq_kernel_options, node) == 188, "options record layout");
ZQ_BOOT_ASSERT(sizeof(struct zqutil_zqmod_mod) == 32, "module entry size");
ZQ_BOOT_ASSERT(offsetof(struct zqutil_zqmod_mod, mod_start) == 0x08, "module entry layout");
ZQ_BOOT_ASSERT(offsetof(struct zqutil_zqmod_mod, mod_end) == 0x10, "module entry layout");
ZQ_BOOT_ASSERT(offsetof(struct zqutil_zqmod_mod, cmdline) == 0x18, "module entry layout");
ZQ_BOOT_ASSERT(sizeof(struct zqutil_zqmod_info) == 48, "module record size");
ZQ_BOOT_ASSERT(offsetof(struct zqutil_zqmod_info, mods) == 0x10, "module record layout");
ZQ_BOOT_ASSERT(offsetof(struct zqutil_zqmod_info, mods_count) == 0x18, "module record layout");
#undef ZQ_BOOT_ASSERT
#endif

#ifdef __cplusplus
}
#endif

#endif
