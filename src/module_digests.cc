// Module digests: the image tool stores, for every module, the MD5 digest of its data as 32
// lowercase hexadecimal characters (the record's second digest). On request the loader
// recomputes them while the modules still lie where the firmware loaded them.

#include "module_digests.h"

#include <string.h>

#include "boot_modules.h"
#include "md5.h"
#include "phys_mem.h"
#include "startup_panic.h"

unsigned verify_module_digests()
{
  unsigned const n = mod_header->num_mods;
  for (unsigned i = 0; i < n; ++i)
    {
      Mod_info const *r = mod_info(i);
      char computed[Md5_hex_size];
      md5_hex(phys_ptr(r->start()), r->size, computed);
      char const *stored = r->str(r->digest2_ofs);
      if (!stored || strcmp(stored, computed) != 0)
        panic("Module %hu '%s': data do not match their MD5 digest: stored '%s', computed '%s'",
              static_cast<unsigned short>(i), r->name(), stored ? stored : "", computed);
    }
  return n;
}
