#pragma once
// The tool's side of the boot image's byte formats, which src/boot_modules/format.h defines
// for the loader and the tool alike: the byte vector, the tool's error, little-endian helpers
// (rounding: the loader's page.h).

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "boot_modules/format.h"
#include "page.h"   // align_up, page_up

namespace zqimage {

using Bytes = std::vector<uint8_t>;
// Bytes that something else holds: a Bytes object or a mapped file (files.h).
using Byte_view = std::span<uint8_t const>;

// Every failure of the tool: the text is the complete message (without the program name).
struct Error : std::runtime_error
{
  using std::runtime_error::runtime_error;
};

// "module", "kernel", "mempgr", "roottask", or "kind4".."kind7".
std::string kind_name(unsigned kind);

inline uint16_t get16(uint8_t const *p) { return uint16_t(p[0] | p[1] << 8); }
inline uint32_t get32(uint8_t const *p) { return uint32_t(get16(p)) | uint32_t(get16(p + 2)) << 16; }
inline uint64_t get64(uint8_t const *p) { return uint64_t(get32(p)) | uint64_t(get32(p + 4)) << 32; }
inline void put16(uint8_t *p, uint16_t v) { p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); }
inline void put32(uint8_t *p, uint32_t v) { put16(p, uint16_t(v)); put16(p + 2, uint16_t(v >> 16)); }
inline void put64(uint8_t *p, uint64_t v) { put32(p, uint32_t(v)); put32(p + 4, uint32_t(v >> 32)); }

// A format structure read from the bytes at p, or written there (the formats are
// little-endian, as the machines the tool runs on).
template <class T> T read_struct(uint8_t const *p)
{
  T t;
  std::memcpy(&t, p, sizeof t);
  return t;
}
template <class T> void write_struct(uint8_t *p, T const &t) { std::memcpy(p, &t, sizeof t); }

// Hexadecimal with a 0x prefix, for messages.
std::string hex(uint64_t v);

// Bytes as lowercase hexadecimal digits, two per byte (digests).
std::string hex_bytes(uint8_t const *data, size_t len);

}
