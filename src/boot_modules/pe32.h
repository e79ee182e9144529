#pragma once
// Where the fields of a PE/COFF (PE32+) image header lie: the loader's reader of its own header
// (pe_extent.h), the image tool's reader and writer (tools/zqimage/pe.h) and the tests' writers
// of stand-in headers take them from here.

#include <stdint.h>

namespace pe32 {
// in the MZ header
inline constexpr uint64_t lfanew = 0x3c;              // the PE signature's file offset
inline constexpr uint64_t lfanew_limit = 0x1000;      // the loader's reader: the signature lies in the first page
// from the PE signature ("PE\0\0"): the COFF header behind it, then the optional header
inline constexpr uint64_t coff_sections = 4 + 2;      // NumberOfSections
inline constexpr uint64_t coff_opt_size = 4 + 16;     // SizeOfOptionalHeader
inline constexpr uint64_t opt = 4 + 20;               // the optional header
// from the optional header
inline constexpr uint16_t opt_magic = 0x20b;          // its Magic (first word): PE32+
inline constexpr uint64_t size_of_code = 4, size_of_init_data = 8, entry_point = 16, base_of_code = 20,
                          section_alignment = 32, file_alignment = 36, opt_size_of_image = 56,
                          size_of_headers = 60, checksum = 64, subsystem = 68, num_rva_and_sizes = 108,
                          data_dirs = 112, security_dir = data_dirs + 4 * 8;   // the certificate table's entry
// in a section table entry
inline constexpr uint64_t section_size = 40;          // one entry
inline constexpr uint64_t sec_virtual_size = 8, sec_virtual_address = 12, sec_raw_size = 16,
                          sec_raw_ptr = 20, sec_characteristics = 36;
inline constexpr uint32_t scn_code = 0x20, scn_init_data = 0x40;   // Characteristics bits
}
