/*
 * Checks the headers stage by stage, testing each bound before the reads that rely on it, then
 * takes the highest section end; a failed stage returns early with the fields not yet reached
 * still 0.
 */
#include "pe_extent.h"

namespace {

// little-endian as the machines the loader and the tool run on; any alignment
uint32_t le16(unsigned char const *q)
{
  uint16_t v;
  __builtin_memcpy(&v, q, sizeof v);
  return v;
}
uint32_t le32(unsigned char const *q)
{
  uint32_t v;
  __builtin_memcpy(&v, q, sizeof v);
  return v;
}

}

Pe_extent pe_extent(unsigned char const *p, uint64_t readable)
{
  Pe_extent e{ 0, 0 };
  if (readable < pe32::lfanew + 4 || le16(p) != 0x5a4d)   // "MZ"
    return e;
  uint64_t const pe = le32(p + pe32::lfanew);
  uint64_t const opt = pe + pe32::opt;
  // The bounds come first, so the reads at pe and opt stay inside readable; the 64-bit sums cannot
  // wrap.
  if (pe > pe32::lfanew_limit || readable < opt + pe32::opt_size_of_image + 4
      || le32(p + pe) != 0x4550 || le16(p + opt) != pe32::opt_magic)   // "PE\0\0"
    return e;
  e.size_of_image = le32(p + opt + pe32::opt_size_of_image);

  uint64_t const sections = opt + le16(p + pe + pe32::coff_opt_size);
  uint64_t const count = le16(p + pe + pe32::coff_sections);
  uint64_t const table_end = sections + count * pe32::section_size;
  if (table_end > readable || table_end > e.size_of_image)
    return e;
  uint64_t loaded = 0;
  for (uint64_t i = 0; i < count; ++i)
    {
      unsigned char const *s = p + sections + i * pe32::section_size;
      uint64_t const raw = le32(s + pe32::sec_raw_size);
      uint64_t const virt = le32(s + pe32::sec_virtual_size);
      // With raw 0x200, virt 0x123 gives 0x123, while virt 0x1000 or 0 gives 0x200; raw 0 gives 0,
      // and the section is skipped.
      uint64_t const copied = virt && virt < raw ? virt : raw;
      uint64_t const end = le32(s + pe32::sec_virtual_address) + copied;
      if (copied && end > loaded)
        loaded = end;
    }
  e.loaded = loaded < e.size_of_image ? loaded : e.size_of_image;
  return e;
}
