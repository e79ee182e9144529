// Kernel info page initialisation: what the kernel learns from the loader at its start.
// The memory descriptors describe the RAM list first, then every occupied region that the
// kernel has to know about, in list order.

#include "init_kip.h"

#include <stdio.h>
#include <string.h>

#include "elf.h"
#include "board.h"
#include "phys_mem.h"
#include "platform.h"
#include "region.h"
#include "startup_panic.h"

// Root regions and the moved modules reach the kernel with their sub-type as it is.
static_assert(Region::Sub_boot_loader == ZQ_MD_SUB_BOOT);

namespace {

// The descriptor type for an occupied region; 0 when the region gets no descriptor.
unsigned desc_type(Region const &r)
{
  switch (r.type())
    {
    case Region::Gap:
    case Region::Boot:
    case Region::Ram:    return 0;
    case Region::Kern:   return Mem_desc::Reserved;
    case Region::Mempgr: return Mem_desc::Dedicated;
    case Region::Info:   return Mem_desc::Info;
    case Region::Root:   return Mem_desc::Bootloader;
    case Region::Arch:   return Mem_desc::Arch;
    default:             return Mem_desc::Reserved;
    }
}

} // namespace

void init_kip(zq_kernel_info_t *zqi, boot_info_t *boot_info, zqutil_zqmod_info *mbi,
              Region_list *ram, Region_list *regions)
{
  if ((zqi->version & zq_kernel_info_t::Version_mask) != zq_kernel_info_t::Version)
    panic("cannot load kernels other than Ostrel");
  Mem_desc *md = reinterpret_cast<Mem_desc *>((char *)zqi + zqi->mem_desc_offset);
  zq_assert((unsigned long)md - (unsigned long)zqi >= sizeof(*zqi));
  unsigned long const kip_at = phys_addr(zqi), md_at = kip_at + zqi->mem_desc_offset;

  // The descriptors must stay inside the KIP's page: behind it lies the kernel image.
  unsigned long page_end = (kip_at & ~(zq_kernel_info_t::Page_size - 1ul))
                           + zq_kernel_info_t::Page_size;
  unsigned long room = md_at < page_end ? (page_end - md_at) / sizeof(Mem_desc) : 0;
  unsigned long needed = ram->count();
  for (Region const *r = regions->begin(); r < regions->end(); ++r)
    if (desc_type(*r))
      ++needed;
  if (needed > room)
    panic("Memory descriptors do not fit into the kernel info page: %lu needed, room for %lu",
          needed, room);
  // The page may reach beyond the kernel's last segment (a KIP at the segment's end): what
  // lies behind it is not the kernel's, and may be the pager's loaded image.
  unsigned long md_size = needed * sizeof(Mem_desc);
  if (md_size && !in_loaded_kernel(md_at, md_size))
    {
      Region const *k = loaded_kernel_at(kip_at);
      if (!k)
        panic("Memory descriptors [%lx, %lx): the KIP at %lx lies outside the loaded kernel",
              md_at, md_at + md_size, kip_at);
      panic("Memory descriptors [%lx, %lx) lie outside the loaded kernel [%llx, %llx] that "
            "holds the KIP", md_at, md_at + md_size, k->begin(), k->end());
    }

  for (Region const *r = ram->begin(); r < ram->end(); ++r, ++md)
    {
      md->l = ((r->begin() + 0x3ff) & ~0x3ffULL) | Mem_desc::Conventional;
      md->h = ((r->end() + 1) & ~0x3ffULL) - 1;
    }

  for (Region const *r = regions->begin(); r < regions->end(); ++r)
    {
      unsigned type = desc_type(*r);
      if (!type)
        continue;
      unsigned sub = (type == Mem_desc::Info || type == Mem_desc::Bootloader
                      || type == Mem_desc::Arch) ? r->sub_type() : 0;
      md->l = (r->begin() & ~0x3ffULL) | (uint64_t(r->map_flag()) << 8)
              | (uint64_t(sub & 0xf) << 4) | type;
      // up to the end of the KiB block that holds the region's last byte (inclusive)
      md->h = r->end() | 0x3ff;
      ++md;
    }

  zqi->mbi_address = phys_addr(mbi);

  zqi->mempgr_ip = boot_info->mempgr_entry;
  printf("  Mempgr config    node: %d   ip:%08lx\n", zqi->node,
         (unsigned long)boot_info->mempgr_entry);
  zqi->roottask_ip = boot_info->roottask_entry;
  printf("  Roottask config  node: %d   ip:%08lx\n", zqi->node,
         (unsigned long)boot_info->roottask_entry);

  strncpy(zqi->platform_name, Platform_base::platform->board.name,
          sizeof(zqi->platform_name) - 1);
  zqi->platform_name[sizeof(zqi->platform_name) - 1] = 0;
}
