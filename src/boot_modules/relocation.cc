// Module relocation: all modules packed into one area of free RAM at or above the module
// address, ordered by their current start addresses.

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "page.h"
#include "provider.h"
#include "region.h"
#include "startup_panic.h"

constinit Module_sorter module_sorter;

void Module_sorter::insert(Boot_modules const &modules, unsigned index)
{
  if (_count == Capacity)
    panic("too much modules for module sorter");

  unsigned long start = modules.module(index, false).start;
  uint16_t *const end = _mods + _count;
  // from the back: a directory in address order costs one comparison per module, and a
  // module behind others of its start stays behind them
  uint16_t *q = end;
  while (q > _mods && modules.module(q[-1], false).start > start)
    --q;
  memmove(q + 1, q, (end - q) * sizeof(*q));
  *q = static_cast<uint16_t>(index);
  ++_count;
}

namespace {

// Every module gets a page-aligned slot of its length rounded up to a page.
unsigned long slot_size(Module const &m)
{ return page_up(m.end - m.start); }

}

void Boot_modules::move_modules(unsigned long mod_addr)
{
  unsigned n = num_modules();

  // The modules' stored copies are not in the way of the move.
  for (Region *r = regions.begin(); r < regions.end();)
    if (r->name() == mod_region_name)
      regions.remove(r);
    else
      ++r;

  printf("  Moving up to %d modules behind %lx\n", n, mod_addr);

  unsigned long total = 0;
  for (unsigned i = 0; i < n; ++i)
    total += slot_size(module(i, true));

  // Nothing to place (only internal modules): no area to search for.
  if (total == 0)
    return;

  unsigned long area = find_free_ram(total, mod_addr, ~0ULL, 12, ~0u);
  if (!area)
    {
      stop_printf(true, "fatal: could not find free RAM region for modules\n"
                        "       need %lx bytes above %lx\n", total, mod_addr);
      ram.dump();
      regions.dump();
      fatal_exit(5);
    }

  // A table filled once per move: a later move sorts afresh.
  module_sorter.reset();
  for (unsigned i = 0; i < n; ++i)
    module_sorter.insert(*this, i);

  // The sorter holds at most its capacity: there is a destination for every entry.
  // Modules that move up (or stay) go first, the highest first, so that none overwrites
  // the data of one above it that has not moved yet; then the others (from the first that
  // moves down, j, on), the lowest first.
  uint16_t const *s = module_sorter.begin();
  unsigned long dest[Module_sorter::Capacity];
  unsigned long next = area;
  unsigned j = n;
  for (unsigned k = 0; k < n; ++k)
    {
      Module const m = module(s[k], true);
      dest[k] = next;
      next += slot_size(m);
      if (j == n && dest[k] < m.start)
        j = k;
    }

  for (unsigned k = j; k-- > 0;)
    move_module(s[k], dest[k]);
  for (unsigned k = j; k < n; ++k)
    move_module(s[k], dest[k]);
}

void Boot_modules::merge_module_regions()
{
  for (Region *r = regions.begin(); r < regions.end(); ++r)
    if (r->name() == mod_region_name)
      r->sub_type(Region::Sub_boot_loader);
  regions.optimize();
}
