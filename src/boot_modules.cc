#include "boot_modules.h"

#include "startup.h"

Mod_header *mod_header;

// Kept in the image even though nothing but the image tool refers to its magic.
__attribute__((used, aligned(8))) Image_info image_info = { "<< Vesk Bootstrap Image Info >>" };

void init_modules_infos()
{
  panic("bootstrap ELF file post-processing did not run");
}
