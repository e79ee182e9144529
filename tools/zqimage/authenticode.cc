/*
 * Computes the SHA-256 Authenticode digest of a PE file from its parsed header. It hashes the
 * headers with the fields that signing changes left out, then the sections in file order, then
 * what remains before the certificate table. Sizes that do not fit the file throw Error.
 */
#include "authenticode.h"

#include <algorithm>

#include <nettle/sha2.h>

namespace zqimage {

Sha256 authenticode_digest(Byte_view file, Pe_header const &h)
{
  uint64_t const size = file.size();
  if (h.security_dir_size > size)
    throw Error("certificate table of " + hex(h.security_dir_size) + " bytes is larger than the file ("
                + hex(size) + ")");
  // The certificate table is taken to be the file's last bytes, and nothing from `end` on is
  // hashed.
  uint64_t const end = size - h.security_dir_size;
  uint64_t const checksum = h.opt_off + pe32::checksum;
  uint64_t const headers = h.size_of_headers;
  // Keeps the header ranges hashed below in order and within the contents.
  if (headers > end || headers < checksum + 4 || (h.security_entry && headers < h.security_entry + 8))
    throw Error("SizeOfHeaders " + hex(headers) + " does not cover the optional header or lies behind "
                + hex(end));

  sha256_ctx ctx;
  sha256_init(&ctx);
  auto hash = [&](uint64_t from, uint64_t to) {
    if (to > from)
      sha256_update(&ctx, to - from, file.data() + from);
  };
  // the headers, skipping the checksum and, when there is one, the certificate-table entry
  if (h.security_entry)
    {
      hash(0, checksum);
      hash(checksum + 4, h.security_entry);
      hash(h.security_entry + 8, headers);
    }
  else
    {
      hash(0, checksum);
      hash(checksum + 4, headers);
    }
  uint64_t hashed = headers;

  std::vector<Pe_section> sections;
  for (Pe_section const &s : h.sections)
    if (s.raw_size)
      sections.push_back(s);
  // The digest depends on the order of file offsets, which the section table need not follow.
  std::stable_sort(sections.begin(), sections.end(),
                   [](Pe_section const &a, Pe_section const &b) { return a.raw_ptr < b.raw_ptr; });
  for (Pe_section const &s : sections)
    {
      // Widened to 64 bits, as the 32-bit sum could wrap and pass.
      if (uint64_t(s.raw_ptr) + s.raw_size > end)
        throw Error("section " + s.name + " (" + hex(s.raw_ptr) + "+" + hex(s.raw_size)
                    + ") runs past " + hex(end) + ", the end of the image's contents");
      hash(s.raw_ptr, uint64_t(s.raw_ptr) + s.raw_size);
      // Counts bytes and is not an offset; the two agree when sections follow the headers without
      // gaps: 0x400 + 0x600 + 0x200 = 0xc00.
      hashed += s.raw_size;
    }
  // data behind the sections (none in an image this tool built: the last section reaches the end)
  hash(hashed, end);

  Sha256 d;
  sha256_digest(&ctx, d.size(), d.data());
  return d;
}

}
