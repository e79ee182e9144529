#pragma once
// The Authenticode digest of a PE/COFF image: what a Secure Boot signature of the image signs
// and what the firmware recomputes from the file before it starts the image.

#include <array>
#include <string>

#include "pe.h"

namespace zqimage {

using Sha256 = std::array<uint8_t, 32>;

// The SHA-256 Authenticode digest of `file` with header `h`: the headers up to SizeOfHeaders
// without the checksum field and the certificate-table entry, then every section's data in
// the order of their file offsets, then what lies behind as many bytes as were hashed so far
// up to the certificate table (the file's end less the table's size). Throws Error when a
// section's data or the table lie outside the file.
Sha256 authenticode_digest(Byte_view file, Pe_header const &h);

}
