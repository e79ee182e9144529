#pragma once
// The kernel info page (KIP): the fields the loader reads and writes, its memory descriptors,
// and its initialisation for one node.

#include <stddef.h>
#include <stdint.h>

class Region_list;
struct zqutil_zqmod_info;

// The kernel info page as far as the loader uses it. It lies at the start of a 4096-byte page
// of the kernel image; the memory descriptor array lies behind it, in the same page.
struct zq_kernel_info_t
{
  enum : uint32_t { Magic = 0x4be6715a };
  enum : uint64_t { Version = 0x87004444, Version_mask = 0xff00ffff };
  enum : unsigned { Page_size = 4096 };

  uint32_t magic;               // 0x000
  uint32_t _res0;
  uint64_t version;             // 0x008
  uint8_t strings_offset;       // 0x010, in units of 16 bytes
  uint8_t _res1[8];
  uint8_t node;                 // 0x019
  uint8_t _res2[46];
  uint64_t mempgr_ip;           // 0x048
  uint8_t _res3[56];
  uint64_t roottask_ip;         // 0x088
  uint8_t _res4[28];
  uint32_t mem_desc_offset;     // 0x0ac, upper half of the word at 0x0a8
  uint8_t _res5[272];
  uint64_t mbi_address;         // 0x1c0
  uint8_t _res6[24];
  char platform_name[16];       // 0x1e0
  uint8_t _res7[8];

  // CPU identification, copied from the system registers by the platform.
  uint64_t midr;                // 0x1f8
  uint64_t mpidr;               // 0x200
  uint64_t revidr;              // 0x208
  uint64_t id_pfr0;             // 0x210
  uint64_t id_pfr1;             // 0x218
  uint64_t _res8;               // 0x220
  uint64_t id_dfr0;             // 0x228
  uint64_t id_afr0;             // 0x230
  uint64_t id_mmfr0;            // 0x238
  uint64_t id_mmfr1;            // 0x240
  uint64_t id_mmfr2;            // 0x248
  uint64_t id_mmfr3;            // 0x250
  uint64_t id_isar0;            // 0x258
  uint64_t id_isar1;            // 0x260
  uint64_t id_isar2;            // 0x268
  uint64_t id_isar3;            // 0x270
  uint64_t id_isar4;            // 0x278
  uint64_t id_isar5;            // 0x280
  uint64_t id_isar6;            // 0x288
  uint64_t _res9[3];            // 0x290 .. 0x2a0
  uint64_t id_aa64dfr0;         // 0x2a8
  uint64_t id_aa64dfr1;         // 0x2b0
  uint64_t id_aa64isar0;        // 0x2b8
  uint64_t id_aa64isar1;        // 0x2c0
  uint64_t id_aa64isar2;        // 0x2c8
  uint64_t id_aa64mmfr0;        // 0x2d0
  uint64_t id_aa64mmfr1;        // 0x2d8
  uint64_t _res10;              // 0x2e0
  uint64_t id_aa64pfr0;         // 0x2e8
  uint64_t id_aa64pfr1;         // 0x2f0

  // The string list: the kernel's version string, then feature strings, then "".
  char *strings() { return reinterpret_cast<char *>(this) + 16u * strings_offset; }
};

static_assert(sizeof(zq_kernel_info_t) == 760);
static_assert(offsetof(zq_kernel_info_t, node) == 0x19);
static_assert(offsetof(zq_kernel_info_t, mempgr_ip) == 72);
static_assert(offsetof(zq_kernel_info_t, roottask_ip) == 136);
static_assert(offsetof(zq_kernel_info_t, mem_desc_offset) == 172);
static_assert(offsetof(zq_kernel_info_t, mbi_address) == 448);
static_assert(offsetof(zq_kernel_info_t, platform_name) == 480);
static_assert(offsetof(zq_kernel_info_t, midr) == 0x1f8);
static_assert(offsetof(zq_kernel_info_t, id_isar6) == 0x288);
static_assert(offsetof(zq_kernel_info_t, id_aa64dfr0) == 0x2a8);
static_assert(offsetof(zq_kernel_info_t, id_aa64pfr0) == 0x2e8);

// One memory descriptor of the KIP: 16 bytes.
//   word 0: bits 0-3 type, 4-7 sub-type, 8 map flag, 10-63 first address (KiB aligned)
//   word 1: last address (inclusive), low 10 bits set
struct Mem_desc
{
  enum Type : unsigned
  {
    Conventional = 1, Reserved = 2, Dedicated = 3, Info = 13, Bootloader = 14, Arch = 15,
  };

  uint64_t l;
  uint64_t h;

  unsigned type() const { return l & 0xf; }
  unsigned sub_type() const { return (l >> 4) & 0xf; }
  bool map_flag() const { return l & 0x100; }
  uint64_t start() const { return l & ~0x3ffULL; }
  uint64_t end() const { return h; }
};
static_assert(sizeof(Mem_desc) == 16);

// The entry addresses of one node's programs, handed to init_kip().
struct boot_info_t
{
  uint64_t kernel_entry;
  uint64_t mempgr_entry;
  uint64_t roottask_entry;
};

// Name of the platform written into every KIP (the board's build sets it; host boots of
// another board than zynqmp set their own).
extern char const *kip_platform_name;

// Fills one node's KIP: memory descriptors from the RAM list and the occupied regions, the
// entries of its Mempgr and root task, the module information record, the platform name.
void init_kip(zq_kernel_info_t *kip, boot_info_t *boot_info, zqutil_zqmod_info *mbi,
              Region_list *ram, Region_list *regions);
