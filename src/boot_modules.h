#pragma once
// The boot image payload: info block, module directory, module provider, relocation and the
// module information record.

#include <stdint.h>

// Module directory header, 56 bytes, 8-byte aligned.
struct Mod_header
{
  char magic[32];
  uint32_t num_mods;
  uint32_t reserved;
  uint64_t cmdline_ofs;
  uint64_t mods_ofs;
};
static_assert(sizeof(Mod_header) == 56);

extern Mod_header *mod_header;

// Validates the image info block and locates the module directory.
void init_modules_infos();
