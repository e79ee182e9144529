#pragma once
// What the boot loader and the sample kernel share: the kernel info page (KIP), the kernel
// options record and the module information record. All little-endian.

#include <stddef.h>
#include <stdint.h>

#pragma GCC visibility push(hidden)

#define KIP_MAGIC 0x4be6715aU
#define KIP_VERSION 0x87004444UL
#define KIP_STRUCT_SIZE 760       // the fields up to the CPU identification block
#define KIP_STRINGS_OFFSET 0x300  // string list: version text, feature strings, ""
#define KIP_STRINGS_SIZE 0x100
#define KIP_MEM_DESC_OFFSET 0x400 // memory descriptors up to the end of the page
#define KIP_MEM_DESCS ((4096 - KIP_MEM_DESC_OFFSET) / 16)

// Memory descriptor types written by the loader.
enum
{
  MD_RAM = 1,       // RAM list
  MD_KERNEL = 2,    // kernel load area (and reserved memory)
  MD_MEMPGR = 3,    // pager load area
  MD_INFO = 13,
  MD_ROOTTASK = 14, // root task load area, modules, module information record
  MD_ARCH = 15,
};

struct mem_desc
{
  uint64_t word0; // bits 0-3 type, 4-7 sub-type, 8 map flag, 10-63 first address
  uint64_t last;  // last address (inclusive)
};

static inline unsigned md_type(struct mem_desc const *d) { return d->word0 & 0xF; }
static inline unsigned md_sub_type(struct mem_desc const *d) { return (d->word0 >> 4) & 0xF; }
static inline uint64_t md_first(struct mem_desc const *d) { return d->word0 & ~0x3FFUL; }

// The kernel info page: one 4096-byte page of the kernel image. The loader writes
// mempgr_ip, roottask_ip, mbi_address, platform_name, cpu_id and the memory descriptors.
struct kip
{
  uint32_t magic;             // 0x000
  uint32_t _r0;
  uint64_t version;           // 0x008
  uint8_t strings_offset;     // 0x010, in units of 16 bytes
  uint8_t _r1[8];
  uint8_t node;               // 0x019
  uint8_t _r2[46];
  uint64_t mempgr_ip;         // 0x048
  uint8_t _r3[56];
  uint64_t roottask_ip;       // 0x088
  uint8_t _r4[28];
  uint32_t mem_desc_offset;   // 0x0AC
  uint8_t _r5[272];
  uint64_t mbi_address;       // 0x1C0
  uint8_t _r6[24];
  char platform_name[16];     // 0x1E0
  uint8_t _r7[8];
  uint64_t cpu_id[32];        // 0x1F8: MIDR_EL1, MPIDR_EL1, ... (0x1F8 + 8 * index)
  uint8_t _r8[8];             // 0x2F8: end of the KIP structure
  char strings[KIP_STRINGS_SIZE];            // 0x300
  struct mem_desc mem_desc[KIP_MEM_DESCS];   // 0x400
};

_Static_assert(offsetof(struct kip, node) == 0x19, "kip layout");
_Static_assert(offsetof(struct kip, mempgr_ip) == 72, "kip layout");
_Static_assert(offsetof(struct kip, roottask_ip) == 136, "kip layout");
_Static_assert(offsetof(struct kip, mem_desc_offset) == 172, "kip layout");
_Static_assert(offsetof(struct kip, mbi_address) == 448, "kip layout");
_Static_assert(offsetof(struct kip, platform_name) == 480, "kip layout");
_Static_assert(offsetof(struct kip, cpu_id) == 0x1F8, "kip layout");
_Static_assert(offsetof(struct kip, strings) == KIP_STRINGS_OFFSET, "kip layout");
_Static_assert(offsetof(struct kip, mem_desc) == KIP_MEM_DESC_OFFSET, "kip layout");
_Static_assert(sizeof(struct kip) == 4096, "kip layout");

enum { CPU_ID_MIDR = 0, CPU_ID_MPIDR = 1, CPU_ID_AA64PFR0 = (0x2E8 - 0x1F8) / 8 };

#define KOPT_MAGIC 0x5a714b43U
#define KOPT_VERSION 4U
#define KOPT_FLAG_NOSERIAL 0x4U
#define KOPT_FLAGS_BOARD 0x700000U // set by the zynqmp board

// UART parameters that the loader copies from its board.
struct __attribute__((packed)) kernel_uart_config
{
  uint64_t _r0;
  uint32_t clock;   // input clock in Hz
  uint32_t baud;
  uint16_t irq;
  uint8_t _r1[2];
  uint64_t base;    // physical base of the registers
};

// The kernel options record (one per node, 192 bytes, not necessarily aligned).
struct __attribute__((packed)) kernel_options
{
  uint32_t magic;
  uint32_t version;
  uint32_t flags;
  uint32_t kmemsize;
  struct kernel_uart_config uart;   // 16
  uint8_t platform_word[8];         // 44
  char xdb_cmd[128];                // 52
  uint32_t tbuf_entries;            // 180
  uint32_t out_buf;                 // 184
  uint32_t node;                    // 188
};

_Static_assert(sizeof(struct kernel_uart_config) == 28, "options layout");
_Static_assert(offsetof(struct kernel_options, uart) == 16, "options layout");
_Static_assert(offsetof(struct kernel_options, node) == 188, "options layout");
_Static_assert(sizeof(struct kernel_options) == 192, "options layout");

// Module information record: header, entries, command lines.
struct mbi_module
{
  uint64_t flags;     // module kind: 1 kernel, 2 pager, 3 root task, 0 other
  uint64_t mod_start;
  uint64_t mod_end;   // one past the last byte
  uint64_t cmdline;   // NUL-terminated
};

struct mbi
{
  uint8_t _r0[16];
  uint64_t mods;      // address of the entries (the record + 48)
  uint32_t mods_count;
  uint8_t _r1[20];
};

_Static_assert(sizeof(struct mbi) == 48, "mbi layout");
_Static_assert(sizeof(struct mbi_module) == 32, "mbi layout");

// The kernel's own KIP and options record (kip.c).
extern struct kip kernel_kip;
extern struct kernel_options kernel_options;

#pragma GCC visibility pop
