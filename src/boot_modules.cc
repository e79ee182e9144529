#include "boot_modules.h"

#include "startup.h"

Mod_header *mod_header;

void init_modules_infos()
{
  panic("bootstrap ELF file post-processing did not run");
}
