#pragma once
// The loader's PE/COFF header as far as the loader reads it, for images that tests and
// benchmarks lay out in memory: MZ, the PE signature, the PE32+ optional header with
// SizeOfImage and one section from 0x1000 whose data (as the image tool extends the last
// section over the payload) reach to data_end.

#include <cstdint>
#include <cstring>

#include "boot_modules/pe_extent.h"

namespace zq_test {

inline constexpr uint64_t pe_section_start = 0x1000;
inline constexpr uint16_t pe_opt_header_size = 0xf0;

// The header at image (its first 0x200 bytes are rewritten); sizes and ends count from the
// image's start. virtual_size 0: the section's VirtualSize equals its SizeOfRawData.
inline void write_pe_stand_in(uint64_t image, uint64_t size_of_image, uint64_t data_end,
                              uint64_t virtual_size = 0)
{
  auto *p = reinterpret_cast<unsigned char *>(image);
  auto put16 = [&](uint64_t at, uint16_t v) { std::memcpy(p + at, &v, 2); };
  auto put32 = [&](uint64_t at, uint64_t v) {
    uint32_t w = static_cast<uint32_t>(v);
    std::memcpy(p + at, &w, 4);
  };
  std::memset(p, 0, 0x200);
  std::memcpy(p, "MZ", 2);
  uint64_t const pe = 0x40, opt = pe + pe32::opt;
  put32(pe32::lfanew, pe);
  std::memcpy(p + pe, "PE\0\0", 4);
  put16(pe + 4, 0xaa64);
  put16(pe + pe32::coff_sections, 1);
  put16(pe + pe32::coff_opt_size, pe_opt_header_size);
  put16(opt, pe32::opt_magic);
  put32(opt + pe32::opt_size_of_image, size_of_image);
  uint64_t const sec = opt + pe_opt_header_size;
  std::memcpy(p + sec, ".data", 5);
  uint64_t const raw = data_end - pe_section_start;
  put32(sec + pe32::sec_virtual_size, virtual_size ? virtual_size : raw);
  put32(sec + pe32::sec_virtual_address, pe_section_start);
  put32(sec + pe32::sec_raw_size, raw);
  put32(sec + 20, pe_section_start);   // PointerToRawData: a flat image
}

}
