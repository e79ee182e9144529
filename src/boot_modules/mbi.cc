// The module information record: one block of free RAM with the header, one entry per module,
// then the command lines, each with its NUL and padded with zero bytes to a multiple of 8.
// Image modules of kinds 1-3 come first (the kernel's entry is the first of all), then the
// other image modules, both in directory order, then the internal modules.

#include "mbi.h"

#include <string.h>

#include "directory.h"
#include "page.h"
#include "phys_mem.h"
#include "provider.h"
#include "region.h"
#include "startup_panic.h"

namespace {

// A string of the directory: absent when its address computes to 0.
bool present(char const *s) { return s != nullptr; }

uint64_t string_slot(char const *s)
{ return present(s) ? align_up(strlen(s) + 1, 8) : 0; }

// Copies s with its NUL to the cursor, returns the copy's address and advances the cursor.
uint64_t copy_string(char const *s, uint64_t *cursor)
{
  if (!present(s))
    return 0;
  uint64_t copy = *cursor;
  memcpy(phys_ptr(copy), s, strlen(s) + 1);
  *cursor += string_slot(s);
  return copy;
}

}

void Internal_module_list::add(Internal_module *m)
{
  m->next = nullptr;
  Internal_module **link = &first;
  while (*link)
    link = &(*link)->next;
  *link = m;
  ++count;
}

zqutil_zqmod_info *
Boot_modules_image_mode::construct_mbi(unsigned long mod_addr,
                                       Internal_module_list const &internal)
{
  unsigned const num_image = num_modules();
  unsigned mod_count = num_image + internal.count;
  zq_assert(mod_count >= 1);

  uint64_t size = sizeof(zqutil_zqmod_info) + sizeof(zqutil_zqmod_mod) * mod_count;
  for (unsigned i = 0; i < num_image; ++i)
    size += string_slot(mod_info(i)->cmdline());
  unsigned nodes = 0;
  for (Internal_module const *m = internal.first; m; m = m->next, ++nodes)
    size += string_slot(m->name);
  // the entries are counted from the list's count, the names from its nodes
  zq_assert(nodes == internal.count);

  unsigned long block_size = page_up(size);
  unsigned long block = find_free_ram(block_size, 0, ~0ULL, 12, ~0u);
  if (!block)
    panic("fatal: could not allocate MBI memory: %lu bytes\n", block_size);
  regions.add(Region::start_size(block, block_size, ".mbi_rt", Region::Root, 7, false), false);

  zqutil_zqmod_info *mbi = phys_ptr<zqutil_zqmod_info>(block);
  memset(mbi, 0, size);
  zqutil_zqmod_mod *entries = phys_ptr<zqutil_zqmod_mod>(block + sizeof(*mbi));
  mbi->mods = block + sizeof(*mbi);
  mbi->mods_count = num_image;

  check_module_sizes(*this);
  move_modules(mod_addr);
  merge_module_regions();

  uint64_t cursor = block + sizeof(*mbi) + sizeof(zqutil_zqmod_mod) * mod_count;
  unsigned e = 0;
  for (int pass = 0; pass < 2; ++pass)
    for (unsigned i = 0; i < num_image; ++i)
      {
        Mod_info const *r = mod_info(i);
        if (listed_first(r->kind()) != (pass == 0))
          continue;
        zqutil_zqmod_mod &entry = entries[e++];
        entry.cmdline = copy_string(r->cmdline(), &cursor);
        entry.mod_start = r->start();
        entry.mod_end = r->start() + r->size;
        entry.flags = r->kind();
      }

  for (Internal_module *m = internal.first; m; m = m->next)
    {
      zqutil_zqmod_mod *entry = &entries[mbi->mods_count++];
      entry->cmdline = copy_string(m->name, &cursor);
      m->fill(entry);
      entry->flags = 0;
    }

  return mbi;
}
