// The module directory in the loader's own image.
//
// The image tool appends the payload to the loader and fills the image info block below, the
// loader's only way to find it. init_modules_infos rebases the block, finds the directory and
// checks it against the image (directory_check.cc) before anything is read through it.

#include "directory.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "directory_check.h"
#include "efi.h"
#include "pe_extent.h"
#include "phys_mem.h"
#include "startup_panic.h"

Mod_header *mod_header;
uint64_t mod_strings_end;
uint64_t image_extent_begin, image_extent_end;

// Kept in the image even though nothing but the image tool refers to its magic; the link
// layout puts it at the start of the loader's data section.
__attribute__((used, aligned(8), section(".data.image_info"))) Image_info image_info = {
  "<< Vesk Bootstrap Image Info >>", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 };
static_assert(sizeof(image_info.magic) == sizeof(image_info_magic));

Mod_info *mod_info(unsigned index)
{
  return phys_ptr<Mod_info>(mod_header->addr() + mod_header->mods_ofs + sizeof(Mod_info) * index);
}

unsigned char const *Mod_info::attrs() const
{
  auto const *list = phys_ptr<unsigned char const>(addr() + attr_ofs);
  if (memcmp(list, attr_magic, attr_magic_size) != 0)
    return nullptr;
  return list + attr_magic_size;
}

// --- image info block -----------------------------------------------------------------------
//
// The image tool computes the block's addresses for the image start it records in
// start_addr; the firmware may load the image anywhere, so they are rebased to the actual
// start first. The words at 0x20, 0x28 and 0x2c and attr_offset are kept as they are.

namespace {

// Rebases the block to the actual image start; true when the image tool has filled it.
bool rebase_image_info(uint64_t actual_start)
{
  uint64_t delta = actual_start - image_info.start_addr;
  image_info.start_addr = actual_start;
  image_info.loader_end += delta;
  image_info.payload_start += delta;
  if (image_info.opt_addr)
    image_info.opt_addr += delta;

  return image_info.post_processed && image_info.loader_end && image_info.payload_start
         && image_info.mod_header_offset;
}

void print_fault(void *, int index, char const *name, char const *format, va_list args)
{
  if (index >= 0)
    stop_printf(true, name ? fault_named_prefix : fault_record_prefix, index, name);
  stop_vprintf(true, format, args);
}

}

// The entry code calls this right before the startup sequence, which then runs with the
// loader's command line from the directory header. Nothing in the payload is read before
// the block has been rebased and found valid, and nothing through the directory before it
// has been checked against the image.
//
// The image's extent is what the firmware filled from the file: its sections' data as its
// PE/COFF header describes them (the image tool extends the last section over the payload).
// Behind the sections' data the firmware leaves zeros up to SizeOfImage: a payload reaching
// there is not the file's.
void init_modules_infos()
{
  uint64_t image_start = bootstrap_image_start();
  if (!rebase_image_info(image_start))
    panic("bootstrap ELF file post-processing did not run");

  Pe_extent const pe = pe_extent(reinterpret_cast<unsigned char const *>(image_start), ~0ull);
  uint64_t const image_size = pe.loaded;
  uint64_t const begin = phys_addr(reinterpret_cast<void const *>(image_start));
  if (!image_size || image_size > ~0ull - begin)
    panic("Image at %lx: no PE32+ header with its size, the image's extent is unknown",
          static_cast<unsigned long>(begin));
  image_extent_begin = begin;
  image_extent_end = begin + image_size;

  // the header's physical address: reached through the seam only once it lies in the image
  uint64_t const header = begin + image_info.mod_header_offset;
  zq_assert((header & 7ul) == 0);

  Image_extent const extent{ image_extent_begin, image_extent_end,
                             phys_ptr<unsigned char const>(image_extent_begin) };
  Directory_check const c = check_directory(header, extent, print_fault);
  if (!c.ok)
    panic("%s", "");
  mod_header = phys_ptr<Mod_header>(header);
  mod_strings_end = c.strings_end;
}
