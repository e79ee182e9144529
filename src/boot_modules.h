#pragma once
// The boot image payload: info block, module directory, module provider, relocation and the
// module information record.

#include <stdint.h>

// Image info block in the loader's own data, filled by the image tool (found by its magic).
struct __attribute__((packed)) Image_info
{
  char magic[32];           // "<< Vesk Bootstrap Image Info >>" and a NUL
  uint32_t reserved0;       // 0x20
  uint32_t post_processed;  // 0x24
  uint32_t reserved1;       // 0x28
  uint32_t reserved2;       // 0x2c
  uint64_t start_addr;      // 0x30
  uint64_t loader_end;      // 0x38
  uint64_t payload_start;   // 0x40
  uint64_t opt_addr;        // 0x48
  uint64_t mod_header_offset; // 0x50
  uint64_t attr_offset;     // 0x58
};
static_assert(sizeof(Image_info) == 96);

extern Image_info image_info;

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
