// Presetting of free RAM to a byte value before the kernel starts.

#include "startup_preset.h"

#include <stdio.h>
#include <string.h>

#include "phys_mem.h"
#include "startup_panic.h"

void verbose_memset(unsigned long begin, unsigned long end, zq_uint8_t value)
{
  zq_assert(begin <= end);
  printf("Presetting memory %16lx - %16lx to '0x%x'\n", begin, end, value);
  memset(phys_ptr(begin), value, end - begin + 1);
}

void preset_free_ram(zq_uint8_t value)
{
  for (Region const *r = ram.begin(); r < ram.end(); ++r)
    {
      // Gaps from the bottom of the RAM region up: the next occupied entry is the one with
      // the lowest begin among those that reach cur and begin inside the RAM region. In a
      // list in address order this is simply the next entry; entries inserted with overlap
      // allowed can stand out of order, and none of their bytes may be overwritten.
      unsigned long long cur = r->begin();
      for (;;)
        {
          Region const *next = nullptr;
          for (Region const *e = regions.begin(); e < regions.end(); ++e)
            if (e->end() >= cur && e->begin() <= r->end()
                && (!next || e->begin() < next->begin()))
              next = e;
          if (!next)
            {
              verbose_memset(cur, r->end(), value);
              break;
            }
          if (cur < next->begin())
            verbose_memset(cur, next->begin() - 1, value);
          if (next->end() >= r->end())
            break;
          cur = next->end() + 1;
        }
    }
}
