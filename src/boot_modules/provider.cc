// The module provider over the directory in the loader's own image: the modules' extents,
// names and attributes, the lookup by kind and node, the reservation and the move of one
// module.

#include "provider.h"

#include <stdio.h>
#include <string.h>

#include "attributes.h"
#include "directory.h"
#include "page.h"
#include "phys_mem.h"
#include "region.h"
#include "startup_panic.h"

// Every module region carries this very pointer; the region list is searched by identity.
char const mod_region_name[] = ".Module";
// The directory's region and those of attribute lists outside it.
static char const modinfo_name[] = ".modinfo";

unsigned Boot_modules_image_mode::num_modules() const
{
  return mod_header->num_mods;
}

Module Boot_modules_image_mode::module(unsigned index, bool) const
{
  Mod_info const *r = mod_info(index);
  Module m;
  m.start = r->start();
  m.end = m.start + r->size;
  m.name = r->name();
  m.attrs = r->attrs();
  return m;
}

int Boot_modules_image_mode::find_module(unsigned kind, unsigned node) const
{
  for (unsigned i = 0; i < num_modules(); ++i)
    {
      Mod_info const *r = mod_info(i);
      if (r->kind() == kind && serves_node(r, node))
        return static_cast<int>(i);
    }
  return -1;
}

void check_module_sizes(Boot_modules const &modules)
{
  for (unsigned i = 0; i < modules.num_modules(); ++i)
    if (mod_info(i)->size == 0)
      panic("Module %hu '%s' empty, modules must not have zero size.",
            static_cast<unsigned short>(i), mod_info(i)->name());
}

void Boot_modules_image_mode::reserve()
{
  check_module_sizes(*this);

  regions.add(Region::start_size(mod_header->addr(), mod_strings_end - mod_header->addr(),
                                 modinfo_name, Region::Boot, 0, false), false);

  for (unsigned i = 0; i < num_modules(); ++i)
    regions.add(Region::start_size(mod_info(i)->start(), mod_info(i)->size, mod_region_name,
                                   Region::Boot, static_cast<short>(i), false), false);

  // The attribute lists are looked up after the move too. One that another tool put outside
  // the directory and the modules' data stays reserved where it lies; one inside a module's
  // data moves with the module (move_module). (The directory check proved each to end inside
  // the image.)
  for (unsigned i = 0; i < num_modules(); ++i)
    {
      unsigned char const *p = mod_info(i)->attrs();
      if (!p)
        continue;
      uint64_t const list = phys_addr(p) - attr_magic_size;
      Attr_record a;
      while (attr_decode(p, p + (image_extent_end - list), &a) == Attr_step::Record)
        p = a.next;
      Region const l(list, phys_addr(p), modinfo_name, Region::Boot);
      Region const *in = regions.contains(l);
      if (!in || (in->name() != modinfo_name && in->name() != mod_region_name))
        regions.add(l, false);
    }
}

void Boot_modules_image_mode::move_module(unsigned index, unsigned long dest)
{
  Mod_info *r = mod_info(index);
  unsigned long src = r->start();
  unsigned long size = r->size;

  if (src != dest)
    {
      void *to = phys_ptr(dest);
      void const *from = phys_ptr(src);

      printf("  moving module %02d { %lx-%lx } -> { %lx-%lx } [%ld]\n",
             index, src, src + size - 1, dest, dest + size - 1, static_cast<long>(size));

      if (!ram.contains(Region(dest, dest)))
        panic("Panic: Would move outside of RAM");

      if (Region *occupied = regions.find(Region(dest, dest)))
        {
          printf("ERROR: module target [%p-%p) overlaps\n", reinterpret_cast<void *>(dest),
                 reinterpret_cast<void *>(dest + size - 1));
          occupied->print();
          regions.dump();
          panic("cannot move module");
        }

      memmove(to, from, size);
      // the rest of the module's last page is cleared
      memset(static_cast<char *>(to) + size, 0, page_up(dest + size) - (dest + size));
    }

  regions.add(Region::start_size(dest, size, mod_region_name, Region::Root, 0, false), false);
  r->start_ofs = dest - r->addr();
  // an attribute list inside the module's data is read at its new place
  for (unsigned i = 0; i < num_modules(); ++i)
    {
      Mod_info *q = mod_info(i);
      if (q->addr() + q->attr_ofs - src < size)
        q->attr_ofs += dest - src;
    }
}
