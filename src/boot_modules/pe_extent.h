#pragma once
// How much of the loader's image the firmware filled from the file, read from the image's own
// PE/COFF (PE32+) header.

#include <stdint.h>

// Fields of the PE32+ header that the reader uses, as offsets (writers of test images use them
// too).
namespace pe32 {
inline constexpr uint64_t lfanew = 0x3c;              // in the MZ header: the PE signature
inline constexpr uint64_t lfanew_limit = 0x1000;      // the signature lies in the first page
inline constexpr uint64_t coff_sections = 4 + 2;      // from the signature: NumberOfSections
inline constexpr uint64_t coff_opt_size = 4 + 16;     // SizeOfOptionalHeader
inline constexpr uint64_t opt = 4 + 20;               // the optional header
inline constexpr uint64_t opt_size_of_image = 56;     // from the optional header
inline constexpr uint16_t opt_magic = 0x20b;          // PE32+
inline constexpr uint64_t section_size = 40;          // one section table entry
inline constexpr uint64_t sec_virtual_size = 8, sec_virtual_address = 12, sec_raw_size = 16;
}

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
