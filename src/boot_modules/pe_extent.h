#pragma once
// How much of the loader's image the firmware filled from the file, read from the image's own
// PE/COFF (PE32+) header.

#include <stdint.h>

#include "pe32.h"

struct Pe_extent
{
  uint64_t size_of_image;   // SizeOfImage: what the firmware allocates; 0 without a PE32+ header
  // The end, from the image's start, of the highest section's bytes that the firmware copies
  // from the file: min(SizeOfRawData, VirtualSize) at its VirtualAddress (all SizeOfRawData
  // when VirtualSize is 0); the rest of a section is zeros. At most SizeOfImage; 0 when the
  // section table does not lie in the first min(readable, SizeOfImage) bytes.
  uint64_t loaded;
};

// Reads the header of the image whose first readable bytes are at image.
Pe_extent pe_extent(unsigned char const *image, uint64_t readable);
