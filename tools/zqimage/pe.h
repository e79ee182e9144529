#pragma once
// The PE/COFF (PE32+) header of the loader's flat image: reading it, checking that the
// payload can be appended, and extending the image size and the last section over the file.

#include <optional>
#include <string>
#include <vector>

#include "boot_modules/pe32.h"
#include "bytes.h"

namespace zqimage {

struct Pe_section
{
  std::string name;
  uint64_t hdr_off;  // file offset of the section's table entry
  uint32_t virtual_size, virtual_address, raw_size, raw_ptr, characteristics;
};

struct Pe_header
{
  uint64_t opt_off;  // file offset of the optional header
  uint32_t size_of_code, size_of_init_data, section_alignment, file_alignment, size_of_image,
      size_of_headers, checksum;
  uint64_t security_entry;      // file offset of the certificate-table entry, 0 when there is none
  uint32_t security_dir_offset; // the certificate table's file offset (the entry's first word)
  uint32_t security_dir_size;   // 0 when there is no such directory entry
  std::vector<Pe_section> sections;
  size_t last;  // index of the section with the highest virtual address
};

// Reads the header of an untrusted file; on failure returns nothing and sets `fault`.
std::optional<Pe_header> parse_pe(Byte_view file, std::string &fault);

// Checks that `loader` is a flat image (every section stored at its image offset) whose
// sections' bytes all lie inside its file (a section's zero-initialised part may reach behind
// it: see loader_image_end). Throws Error.
Pe_header check_loader_pe(Byte_view loader);

// The end of the loader's image in a flat layout: the end of its file, or of a section's
// zero-initialised part (VirtualSize beyond its bytes in the file, which the firmware zeroes)
// when that lies further. A payload goes behind it.
uint64_t loader_image_end(Pe_header const &h, uint64_t file_size);

// The sum behind a PE checksum over bytes at any file offsets, added in any order.
class Pe_checksum
{
public:
  void add(uint64_t offset, uint8_t const *data, size_t size);
  void add(Pe_checksum const &other) { _sum += other._sum; }
  uint32_t value(uint64_t file_size) const;   // the checksum of a file of that size

private:
  uint64_t _sum = 0;
};

// Grows the last section of an image of `size` bytes, whose first bytes (the loader's header
// among them) are in `head`, so that it covers the file, which must be padded to the file
// alignment, and sets the image size; adjusts the code or initialised-data size and the
// checksum (when one was set; `rest` is the sum over the bytes behind `head`).
void extend_pe(Bytes &head, uint64_t size, Pe_header const &loader_hdr, Pe_checksum const &rest);

// The PE checksum of `file`, the checksum field counted as zero.
uint32_t pe_checksum(Byte_view file, uint64_t checksum_off);

// The end of the image's contents: the file's end, or the start of a certificate table that
// ends the file (a signed image's signature).
uint64_t content_end(Byte_view file, Pe_header const &h);

// The faults of a built image's header: each a complete sentence fragment such as
// "SizeOfImage 0x10000 does not cover the file (0x12000)".
std::vector<std::string> check_image_pe(Byte_view image);

}
