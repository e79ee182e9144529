#pragma once
// The byte formats of the boot image: the loader's info block, the attribute lists, the module
// directory header and its records. One definition for the loader and the image tool
// (format.cc holds the attribute decoder): freestanding (no library beyond <stddef.h> and
// <stdint.h>; the loader's accessors reach memory through phys_mem.h), little-endian as both
// machines.
//
// The image tool appends a payload to the loader: the image attribute list on a 4096-byte
// boundary, at the next multiple of 8 the directory header, its records, the modules'
// attribute lists and the directory strings (the loader's command line, then each record's
// name, command line, first and second digest), then the module data on 4096-byte
// boundaries. It fills the loader's info block, the loader's only way to find the payload.

#include <stddef.h>
#include <stdint.h>

#include "phys_mem.h"
#include "zq/boot.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the image formats are little-endian");

// --- magics and sizes -------------------------------------------------------------------------

// The info block's magic: 31 characters and a NUL, 32 bytes.
inline constexpr char image_info_magic[32] = "<< Vesk Bootstrap Image Info >>";
// The directory magics: exactly 32 characters each, stored without a NUL.
inline constexpr char mod_header_magic[33] = "<< Vesk-bootstrap-modinfo-hdr >>";
inline constexpr char mod_info_magic[33] = "<< Vesk-bootstrap-modinfo-mod >>";
inline constexpr size_t magic_size = 32;
// An attribute list starts with these four bytes.
inline constexpr char attr_magic[5] = "ATTR";
inline constexpr size_t attr_magic_size = 4;

inline constexpr uint64_t payload_align = 4096;   // the payload starts on a page
inline constexpr uint64_t module_align = 4096;    // so does every module's data
inline constexpr uint64_t mod_header_align = 8;   // the directory header's address
// The most modules a boot takes: the startup sequence refuses a module information record of
// more entries.
inline constexpr unsigned mod_count_limit = ZQ_MOD_COUNT_MAX;

// What the image tool writes into the info block's words that the loader does not read, and
// the value of post_processed.
inline constexpr uint32_t image_info_word0 = 0, image_info_post_processed = 2,
                          image_info_word2 = 3, image_info_word3 = 0;

// --- image info block -------------------------------------------------------------------------

// At the start of the loader's data section (the link layout puts it there; the image tool
// finds it in a loader by its magic). Accessed as a packed structure: no alignment
// is assumed. The three address fields count from start_addr (0: from the image's start).
struct __attribute__((packed)) Image_info
{
  char magic[32];             // image_info_magic
  uint32_t reserved0;         // 0x20, not read
  uint32_t post_processed;    // 0x24, nonzero once the image tool has filled the block
  uint32_t reserved1;         // 0x28, not read
  uint32_t reserved2;         // 0x2c, not read
  uint64_t start_addr;        // 0x30
  uint64_t loader_end;        // 0x38, behind the loader's own program data
  uint64_t payload_start;     // 0x40, the image attribute list
  uint64_t opt_addr;          // 0x48, 0 when absent
  uint64_t mod_header_offset; // 0x50, from the image's first byte
  uint64_t attr_offset;       // 0x58, from the image's first byte; not read by the loader
};
static_assert(sizeof(Image_info) == 96);
static_assert(offsetof(Image_info, reserved0) == 0x20);
static_assert(offsetof(Image_info, post_processed) == 0x24);
static_assert(offsetof(Image_info, reserved1) == 0x28);
static_assert(offsetof(Image_info, reserved2) == 0x2c);
static_assert(offsetof(Image_info, start_addr) == 0x30);
static_assert(offsetof(Image_info, loader_end) == 0x38);
static_assert(offsetof(Image_info, payload_start) == 0x40);
static_assert(offsetof(Image_info, opt_addr) == 0x48);
static_assert(offsetof(Image_info, mod_header_offset) == 0x50);
static_assert(offsetof(Image_info, attr_offset) == 0x58);

// --- module directory -------------------------------------------------------------------------

// The directory header, 56 bytes, at a multiple of 8.
struct Mod_header
{
  char magic[32];           // mod_header_magic, no NUL
  uint32_t num_mods;        // 0x20
  uint32_t reserved;        // 0x24, zero, not read
  uint64_t cmdline_ofs;     // 0x28, the loader's command line, from the header's first byte
  uint64_t mods_ofs;        // 0x30, the first record, from the header's first byte

  // The loader's view of the header in its image: its physical address, and the loader's
  // command line (null when its address computes to 0).
  uint64_t addr() const { return phys_addr(this); }
  char const *cmdline() const
  {
    uint64_t const a = addr() + cmdline_ofs;
    return a ? phys_ptr<char const>(a) : nullptr;
  }
};
static_assert(sizeof(Mod_header) == 56);
static_assert(offsetof(Mod_header, num_mods) == 0x20);
static_assert(offsetof(Mod_header, reserved) == 0x24);
static_assert(offsetof(Mod_header, cmdline_ofs) == 0x28);
static_assert(offsetof(Mod_header, mods_ofs) == 0x30);

// Module kinds: bits 0-2 of a record's flags.
enum Mod_kind : unsigned
{ Plain = ZQ_MOD_PLAIN, Kernel = ZQ_MOD_KERNEL, Mempgr = ZQ_MOD_MEMPGR, Roottask = ZQ_MOD_ROOTTASK };
inline constexpr uint64_t mod_kind_mask = ZQ_MOD_KIND_MASK;

// Whether the module information record lists a module of this kind first (kernel, pager,
// root task); the first record of these kinds must be the kernel's.
constexpr bool listed_first(unsigned kind) { return kind >= Kernel && kind <= Roottask; }

// A module record, 96 bytes. Offsets count from the record's own first byte and wrap around.
// Records follow each other at mods_ofs, which need not be a multiple of 8: packed.
struct __attribute__((packed)) Mod_info
{
  char magic[32];           // mod_info_magic, no NUL
  uint64_t flags;           // 0x20, bits 0-2: Mod_kind
  uint64_t start_ofs;       // 0x28, rewritten when the module moves
  uint32_t size;            // 0x30
  uint32_t size2;           // 0x34, the same as size; not read by the loader
  uint64_t name_ofs;        // 0x38
  uint64_t cmdline_ofs;     // 0x40
  uint64_t digest1_ofs;     // 0x48, MD5 of empty input, 32 hexadecimal digits
  uint64_t digest2_ofs;     // 0x50, MD5 of the data
  uint64_t attr_ofs;        // 0x58, a list only when "ATTR" is there (0: the record's magic)

  unsigned kind() const { return static_cast<unsigned>(flags & mod_kind_mask); }

  // The loader's view of a record in its image: addresses count from the record's physical
  // address; a string whose address computes to 0 is absent (null).
  uint64_t addr() const { return phys_addr(this); }
  uint64_t start() const { return addr() + start_ofs; }
  char const *str(uint64_t ofs) const
  {
    uint64_t const a = addr() + ofs;
    return a ? phys_ptr<char const>(a) : nullptr;
  }
  char const *name() const { return str(name_ofs); }
  char const *cmdline() const { return str(cmdline_ofs); }
  // The first attribute record behind "ATTR", or null when the record has no list.
  unsigned char const *attrs() const;
};
static_assert(sizeof(Mod_info) == 96);
static_assert(offsetof(Mod_info, flags) == 0x20);
static_assert(offsetof(Mod_info, start_ofs) == 0x28);
static_assert(offsetof(Mod_info, size) == 0x30);
static_assert(offsetof(Mod_info, size2) == 0x34);
static_assert(offsetof(Mod_info, name_ofs) == 0x38);
static_assert(offsetof(Mod_info, cmdline_ofs) == 0x40);
static_assert(offsetof(Mod_info, digest1_ofs) == 0x48);
static_assert(offsetof(Mod_info, digest2_ofs) == 0x50);
static_assert(offsetof(Mod_info, attr_ofs) == 0x58);

// The four directory strings of a record, in the order the image tool stores them.
// (Records need not be aligned: a field is named by its byte offset, not a member pointer.)
struct Mod_string
{
  char const *what;   // as messages name it
  size_t field;       // the offset field in the record
};
inline constexpr Mod_string mod_strings[4] = {
  { "name", offsetof(Mod_info, name_ofs) },
  { "command line", offsetof(Mod_info, cmdline_ofs) },
  { "first digest", offsetof(Mod_info, digest1_ofs) },
  { "second digest", offsetof(Mod_info, digest2_ofs) },
};

// The little-endian 64-bit field at byte offset field of the record at r (any alignment).
inline uint64_t mod_field(unsigned char const *r, size_t field)
{
  uint64_t v;
  __builtin_memcpy(&v, r + field, sizeof v);
  return v;
}

// --- attribute lists --------------------------------------------------------------------------
//
// Behind "ATTR" follow records, each a tag byte with bit 7 set, a key length of 2^k and a value
// length of 2^v bytes (k in tag bits 0-1, v in bits 2-3; bits 4-6 are not read), unsigned and
// unaligned, then the key and the value bytes, neither terminated. A tag with bit 7 clear ends
// the list (the image tool writes a single 0x00).

inline constexpr uint8_t attr_record_bit = 0x80;
inline constexpr uint8_t attr_end_byte = 0x00;

constexpr bool attr_is_record(uint8_t tag) { return tag & attr_record_bit; }
constexpr unsigned attr_key_length_size(uint8_t tag) { return 1u << (tag & 3); }
constexpr unsigned attr_value_length_size(uint8_t tag) { return 1u << ((tag >> 2) & 3); }
// The tag of a record with lengths of 2^k and 2^v bytes.
constexpr uint8_t attr_tag(unsigned k, unsigned v)
{ return static_cast<uint8_t>(attr_record_bit | (k & 3) | (v & 3) << 2); }
// The narrowest length code (0-3: 1, 2, 4, 8 bytes) that holds length.
constexpr unsigned attr_length_code(uint64_t length)
{ return length <= 0xff ? 0 : length <= 0xffff ? 1 : length <= 0xffffffff ? 2 : 3; }

// One record of a list as attr_decode found it.
struct Attr_record
{
  uint64_t key_length, value_length;  // 0 when the lengths themselves do not fit
  unsigned char const *key, *value;
  unsigned char const *next;          // the byte behind the value
};

enum class Attr_step
{
  Record,   // a record that ends before the bound
  End,      // the end byte
  Overrun,  // the record or the end byte does not end before the bound
};

// Decodes the record or end byte at p of a list that must end before end: the one decoder of
// attribute lists, for the lookups and the checks. Reads nothing at or behind end.
Attr_step attr_decode(unsigned char const *p, unsigned char const *end, Attr_record *r);
