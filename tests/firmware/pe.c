/* zqfw: loading a PE32+ image as a firmware does: by the sizes its headers give. */
#include <string.h>
#include "fw.h"

static uint16_t rd16(uint8_t const *p) { return (uint16_t)(p[0] | p[1] << 8); }
static uint32_t rd32(uint8_t const *p) { return rd16(p) | (uint32_t)rd16(p + 2) << 16; }
static uint64_t rd64(uint8_t const *p) { return rd32(p) | (uint64_t)rd32(p + 4) << 32; }

#define PE_MACHINE_ARM64 0xaa64
#define PE_OPTIONAL_PE32PLUS 0x20b
#define PE_SUBSYSTEM_EFI_APPLICATION 10
#define PE_DIRECTORY_BASERELOC 5

/* Copies the image in `file` (at most file_max bytes are read) to `dest` (at most dest_max
   bytes are written). Returns NULL and the image's size and entry offset, or what is wrong. */
char const *pe_load(uint8_t const *file, uint64_t file_max, uint8_t *dest, uint64_t dest_max,
                    uint64_t *image_size, uint64_t *entry)
{
  if (rd16(file) != 0x5a4d)
    return "no MZ signature";
  uint32_t pe = rd32(file + 0x3c);
  if (pe > 0x10000 || rd32(file + pe) != 0x00004550)
    return "no PE signature";
  uint8_t const *coff = file + pe + 4;
  uint8_t const *opt = coff + 20;
  unsigned sections = rd16(coff + 2), opt_size = rd16(coff + 16);
  if (rd16(coff) != PE_MACHINE_ARM64)
    return "not an AArch64 image (machine is not 0xaa64)";
  if (opt_size < 112 || rd16(opt) != PE_OPTIONAL_PE32PLUS)
    return "no PE32+ optional header";
  if (rd16(opt + 68) != PE_SUBSYSTEM_EFI_APPLICATION)
    return "not an EFI application (subsystem is not 10)";

  uint32_t entry_rva = rd32(opt + 16);
  uint64_t base = rd64(opt + 24);
  uint32_t size = rd32(opt + 56), headers = rd32(opt + 60);
  uint32_t directories = rd32(opt + 108);
  uint64_t section_table = pe + 4 + 20 + (uint64_t)opt_size;
  if (size > dest_max)
    return "SizeOfImage does not fit below the end of low DDR";
  if (headers > size || section_table + sections * 40ull > headers || headers > file_max)
    return "inconsistent header sizes";
  if (entry_rva >= size)
    return "entry point outside the image";
  /* The image is not loaded at its ImageBase; images of the kind this firmware starts
     relocate themselves and carry no base relocations. */
  if (base != (uint64_t)dest && directories > PE_DIRECTORY_BASERELOC
      && opt_size >= 112 + 8 * (PE_DIRECTORY_BASERELOC + 1)
      && rd32(opt + 112 + 8 * PE_DIRECTORY_BASERELOC + 4) != 0)
    return "image needs base relocations, which this firmware does not apply";

  for (unsigned i = 0; i < sections; ++i)
    {
      uint8_t const *s = file + section_table + 40 * i;
      uint32_t vsize = rd32(s + 8), va = rd32(s + 12), raw_size = rd32(s + 16), raw = rd32(s + 20);
      uint64_t mem = vsize ? vsize : raw_size;
      if (va < headers || va + mem > size)
        return "section outside the image";
      if (raw_size && raw + (uint64_t)(raw_size < mem ? raw_size : mem) > file_max)
        return "section data beyond the staging area";
    }

  memset(dest, 0, size);
  memcpy(dest, file, headers);
  for (unsigned i = 0; i < sections; ++i)
    {
      uint8_t const *s = file + section_table + 40 * i;
      uint32_t vsize = rd32(s + 8), va = rd32(s + 12), raw_size = rd32(s + 16), raw = rd32(s + 20);
      uint64_t mem = vsize ? vsize : raw_size;
      memcpy(dest + va, file + raw, raw_size < mem ? raw_size : mem); /* the rest stays zero */
    }
  *image_size = size;
  *entry = entry_rva;
  return NULL;
}
