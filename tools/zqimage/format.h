#pragma once
// Byte formats of the boot image: the loader's info block, attribute lists, the module
// directory header and its records, and the little-endian helpers shared by the tool.

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace zqimage {

using Bytes = std::vector<uint8_t>;
// Bytes that something else holds: a Bytes object or a mapped file (util.h).
using Byte_view = std::span<uint8_t const>;

// Every failure of the tool: the text is the complete message (without the program name).
struct Error : std::runtime_error
{
  using std::runtime_error::runtime_error;
};

// "<< Vesk Bootstrap Image Info >>" and its NUL: 32 bytes.
inline constexpr char info_magic[33] = "<< Vesk Bootstrap Image Info >>";
inline constexpr size_t info_magic_len = 32;
// The two directory magics have exactly 32 characters and no NUL.
inline constexpr char hdr_magic[33] = "<< Vesk-bootstrap-modinfo-hdr >>";
inline constexpr char mod_magic[33] = "<< Vesk-bootstrap-modinfo-mod >>";
inline constexpr char attr_magic[5] = "ATTR";

inline constexpr uint64_t info_size = 96;
inline constexpr uint64_t hdr_size = 56;
inline constexpr uint64_t rec_size = 96;
inline constexpr uint64_t payload_align = 4096;
inline constexpr uint64_t module_align = 4096;
inline constexpr uint64_t hdr_align = 8;
inline constexpr unsigned max_modules = 128;  // the loader refuses a larger module record

// Field offsets of the image info block.
namespace info {
inline constexpr size_t word0 = 0x20, post_processed = 0x24, word2 = 0x28, word3 = 0x2c,
                        start_addr = 0x30, loader_end = 0x38, payload_start = 0x40,
                        opt_addr = 0x48, mod_header_offset = 0x50, attr_offset = 0x58;
// What this tool writes into the three words the loader does not read.
inline constexpr uint32_t word0_value = 0, post_processed_value = 2, word2_value = 3,
                          word3_value = 0;
}

// Field offsets of the directory header.
namespace hdr {
inline constexpr size_t num_mods = 0x20, reserved = 0x24, cmdline_ofs = 0x28, mods_ofs = 0x30;
}

// Field offsets of a module record; every *_ofs counts from the record's first byte.
namespace rec {
inline constexpr size_t flags = 0x20, start_ofs = 0x28, size = 0x30, size2 = 0x34,
                        name_ofs = 0x38, cmdline_ofs = 0x40, digest1_ofs = 0x48,
                        digest2_ofs = 0x50, attr_ofs = 0x58;
}

enum Mod_kind : unsigned { Plain = 0, Kernel = 1, Mempgr = 2, Roottask = 3 };

// "module", "kernel", "mempgr", "roottask", or "kind4".."kind7".
std::string kind_name(unsigned kind);

inline uint64_t align_up(uint64_t v, uint64_t a) { return (v + a - 1) & ~(a - 1); }

inline uint16_t get16(uint8_t const *p) { return uint16_t(p[0] | p[1] << 8); }
inline uint32_t get32(uint8_t const *p) { return uint32_t(get16(p)) | uint32_t(get16(p + 2)) << 16; }
inline uint64_t get64(uint8_t const *p) { return uint64_t(get32(p)) | uint64_t(get32(p + 4)) << 32; }
inline void put16(uint8_t *p, uint16_t v) { p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); }
inline void put32(uint8_t *p, uint32_t v) { put16(p, uint16_t(v)); put16(p + 2, uint16_t(v >> 16)); }
inline void put64(uint8_t *p, uint64_t v) { put32(p, uint32_t(v)); put32(p + 4, uint32_t(v >> 32)); }

// Hexadecimal with a 0x prefix, for messages.
std::string hex(uint64_t v);

// Bytes as lowercase hexadecimal digits, two per byte (digests).
std::string hex_bytes(uint8_t const *data, size_t len);

}
