#pragma once
// The kernel info page (KIP): the fields the loader reads and writes, its memory descriptors,
// and its initialisation for one node.

#include <stddef.h>
#include <stdint.h>

class Region_list;
struct zqutil_zqmod_info;

#include "zq/boot.h"

// The kernel info page as far as the loader uses it (its fields: struct zq_kip). It lies at the
// start of a 4096-byte page of the kernel image; the memory descriptor array lies behind it,
// in the same page.
struct zq_kernel_info_t : zq_kip
{
  enum : uint32_t { Magic = ZQ_KIP_MAGIC };
  enum : uint64_t { Version = ZQ_KIP_VERSION, Version_mask = ZQ_KIP_VERSION_MASK };
  enum : unsigned { Page_size = ZQ_KIP_PAGE_SIZE };

  // The string list: the kernel's version string, then feature strings, then "".
  char *strings() { return reinterpret_cast<char *>(this) + 16u * strings_offset; }
};
static_assert(sizeof(zq_kernel_info_t) == ZQ_KIP_SIZE);

// One memory descriptor of the KIP (struct zq_mem_desc).
struct Mem_desc : zq_mem_desc
{
  enum Type : unsigned
  {
    Conventional = ZQ_MD_CONVENTIONAL, Reserved = ZQ_MD_RESERVED, Dedicated = ZQ_MD_DEDICATED,
    Info = ZQ_MD_INFO, Bootloader = ZQ_MD_BOOTLOADER, Arch = ZQ_MD_ARCH,
  };

  unsigned type() const { return l & ZQ_MD_TYPE_MASK; }
  unsigned sub_type() const { return (l >> ZQ_MD_SUB_TYPE_SHIFT) & ZQ_MD_SUB_TYPE_MASK; }
  bool map_flag() const { return l & ZQ_MD_MAP_FLAG; }
  uint64_t start() const { return l & ZQ_MD_START_MASK; }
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

// Fills one node's KIP: memory descriptors from the RAM list and the occupied regions, the
// entries of its Mempgr and root task, the module information record, the platform name (the
// selected platform's board name, at most 15 characters).
void init_kip(zq_kernel_info_t *kip, boot_info_t *boot_info, zqutil_zqmod_info *mbi,
              Region_list *ram, Region_list *regions);
