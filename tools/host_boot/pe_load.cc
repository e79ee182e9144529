/*
 * Turns a PE32+ file into a Pe_load plan and carries that plan out on a buffer. plan_pe_load
 * checks sizes and offsets before it follows them and throws Pe_refused at the first failure, so
 * the copying functions use a plan's pieces without checking them again. The image is filled by
 * copy_pieces, or by clear_uncopied where the file's bytes already lie in place;
 * apply_base_relocations comes after that, since it patches loaded bytes. One relocation walker
 * serves both the check at planning time and the patching.
 */
#include "pe_load.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace zq_host {

namespace {

// Assembled byte by byte, so p needs no alignment and the host's byte order does not matter: the
// bytes 64 aa read as 0xaa64.
uint32_t rd16(uint8_t const *p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
uint32_t rd32(uint8_t const *p) { return rd16(p) | rd16(p + 2) << 16; }
uint64_t rd64(uint8_t const *p) { return rd32(p) | uint64_t(rd32(p + 4)) << 32; }

std::string hex(uint64_t v)
{
  // The longest result is "0x", 16 digits and the NUL, 19 bytes.
  char b[24];
  std::snprintf(b, sizeof b, "0x%llx", static_cast<unsigned long long>(v));
  return b;
}

// Stores the low `width` bytes of v, lowest first; higher bits are dropped, which makes the
// relocation sums wrap at their field's width.
void put(uint8_t *p, uint64_t v, unsigned width)
{
  for (unsigned i = 0; i < width; ++i)
    p[i] = uint8_t(v >> (8 * i));
}

[[noreturn]] void refuse(std::string const &why) { throw Pe_refused(why); }

constexpr uint32_t Machine_arm64 = 0xaa64, Subsystem_efi_application = 10;
constexpr uint32_t File_relocs_stripped = 0x1;
constexpr uint32_t Scn_init_data = 0x40, Scn_mem_write = 0x80000000;
constexpr unsigned Dir_basereloc = 5;
// the base relocation types the firmwares apply (others they refuse)
constexpr unsigned Rel_absolute = 0, Rel_high = 1, Rel_low = 2, Rel_highlow = 3, Rel_dir64 = 10;

// The offsets of the header fields read here: from the PE signature, and in the optional
// header.
namespace off {
// opt is 24 because the 4-byte signature and the 20-byte COFF header precede the optional header.
constexpr uint64_t machine = 4, sections = 6, opt_size = 20, characteristics = 22, opt = 24;
constexpr uint64_t magic = 0, entry = 16, image_base = 24, section_alignment = 32, size_of_image = 56,
                   size_of_headers = 60, subsystem = 68, rva_count = 108, dirs = 112;
constexpr uint64_t sec_vsize = 8, sec_va = 12, sec_raw_size = 16, sec_raw_ptr = 20, sec_flags = 36,
                   sec_entry = 40;
}

} // namespace

// The base relocations as plan_pe_load finds them in the file (applied or not).
static void check_base_relocations(Pe_load const &l, uint8_t const *file);

// The checks build on each other: each one proves that the bytes the next one reads are in the
// file. Reordering them can make a read run past `size`.
Pe_load plan_pe_load(uint8_t const *f, uint64_t size)
{
  if (size == 0)
    refuse("not a PE image: the file is empty");
  if (size >= 4 && std::memcmp(f, "\x7f" "ELF", 4) == 0)
    refuse("an ELF file, not a UEFI image (a PE32+ file)");
  if (size < 0x40)
    refuse("not a PE image: " + std::to_string(size) + " bytes, too short for an MZ header");
  if (rd16(f) != 0x5a4d)
    refuse("not a PE image: no MZ signature");
  uint64_t const pe = rd32(f + 0x3c);
  // pe comes from the file, so it is compared with size before the subtraction, which would wrap
  // otherwise. The 24 bytes asked for cover the signature and the whole COFF header.
  if (pe > size || size - pe < off::opt || std::memcmp(f + pe, "PE\0\0", 4) != 0)
    refuse("not a PE image: no PE signature at " + hex(pe) + " (the MZ header's offset)");
  uint8_t const *const coff = f + pe;
  if (rd16(coff + off::machine) != Machine_arm64)
    refuse("machine type " + hex(rd16(coff + off::machine)) + ", not AArch64 (0xaa64)");
  uint64_t const opt = pe + off::opt, opt_size = rd16(coff + off::opt_size);
  if (size - opt < opt_size || size - opt < 2)
    refuse("its optional header [" + hex(opt) + ", " + hex(opt + opt_size) + ") runs past the file's end ("
           + hex(size) + ")");
  // 112 bytes reach up to the data directories, so the fixed fields below can be read without
  // further checks.
  if (opt_size < off::dirs || rd16(f + opt + off::magic) != 0x20b)
    refuse("no PE32+ optional header");
  uint8_t const *const o = f + opt;
  if (rd16(o + off::subsystem) != Subsystem_efi_application)
    refuse("subsystem " + std::to_string(rd16(o + off::subsystem)) + ", not a UEFI application (10)");

  Pe_load l;
  l.size_of_image = rd32(o + off::size_of_image);
  l.entry = rd32(o + off::entry);
  l.image_base = rd64(o + off::image_base);
  l.relocs_stripped = rd16(coff + off::characteristics) & File_relocs_stripped;
  uint64_t const headers = rd32(o + off::size_of_headers);
  uint64_t const align = rd32(o + off::section_alignment);
  uint64_t const count = rd16(coff + off::sections);
  uint64_t const table = opt + opt_size, table_end = table + count * off::sec_entry;
  if (!l.size_of_image)
    refuse("SizeOfImage is 0");
  // With headers inside the file and the section table inside headers, the loop below can read
  // each table entry unchecked.
  if (headers > l.size_of_image || headers > size || table_end > headers)
    refuse("SizeOfHeaders " + hex(headers) + " does not hold the section table (up to " + hex(table_end)
           + ") inside SizeOfImage " + hex(l.size_of_image) + " and the file (" + hex(size) + ")");
  if (l.entry >= l.size_of_image)
    refuse("entry point " + hex(l.entry) + " lies outside the image (SizeOfImage " + hex(l.size_of_image) + ")");
  // The directory is used only if the header counts more than 5 entries and the optional header is
  // long enough to hold entry 5: 112 + 8 * 6 = 160 bytes. Otherwise reloc_size stays 0 and no
  // relocations are walked.
  if (rd32(o + off::rva_count) > Dir_basereloc && opt_size >= off::dirs + 8 * (Dir_basereloc + 1))
    {
      l.reloc_rva = rd32(o + off::dirs + 8 * Dir_basereloc);
      l.reloc_size = rd32(o + off::dirs + 8 * Dir_basereloc + 4);
    }

  l.pieces.push_back({ 0, 0, headers });
  for (uint64_t i = 0; i < count; ++i)
    {
      uint8_t const *s = f + table + i * off::sec_entry;
      // A name of 8 characters has no NUL behind it, hence the bounded length.
      std::string const name(reinterpret_cast<char const *>(s), strnlen(reinterpret_cast<char const *>(s), 8));
      uint64_t const va = rd32(s + off::sec_va), raw = rd32(s + off::sec_raw_size);
      uint64_t const mem = rd32(s + off::sec_vsize) ? rd32(s + off::sec_vsize) : raw;
      // A section with 0x200 bytes in the file and 0x1000 in memory copies 0x200, and the rest
      // stays zero; with the sizes swapped it copies 0x200 as well.
      uint64_t const from = rd32(s + off::sec_raw_ptr), copied = raw < mem ? raw : mem;
      // The fields are 32 bits wide and summed in 64, so va + mem cannot wrap.
      if (va < headers || va + mem > l.size_of_image)
        refuse("section " + name + " [" + hex(va) + ", " + hex(va + mem) + ") lies outside the image's [" + hex(headers)
               + ", " + hex(l.size_of_image) + ") behind its headers");
      // A section that copies nothing may carry any file pointer, as it is not followed.
      if (copied && (from > size || size - from < copied))
        refuse("section " + name + ": its data in the file [" + hex(from) + ", " + hex(from + copied)
               + ") run past the file's end (" + hex(size) + ")");
      if (copied)
        {
          l.pieces.push_back({ va, from, copied });
          l.flat &= va == from;
        }
      uint32_t const flags = rd32(s + off::sec_flags);
      bool const data = (flags & Scn_init_data) && (flags & Scn_mem_write);
      // data_end doubles as the "already found" mark. It is nonzero once set, because va is at
      // least headers, which lies behind the section table.
      if (!l.data_end && (name == ".data" || data))
        {
          l.data_begin = va;
          // With va 0x3000, mem 0x1234 and align 0x1000 the end 0x4234 becomes 0x5000. An
          // alignment that is no power of two would break the mask, so the end is then left
          // unrounded.
          l.data_end = align > 1 && !(align & (align - 1)) ? (va + mem + align - 1) & ~(align - 1) : va + mem;
        }
    }
  if (l.reloc_size && (l.reloc_rva > l.size_of_image || l.size_of_image - l.reloc_rva < l.reloc_size))
    refuse("the base relocations [" + hex(l.reloc_rva) + ", " + hex(l.reloc_rva + l.reloc_size)
           + ") lie outside the image (SizeOfImage " + hex(l.size_of_image) + ")");
  // Needs the finished list of pieces, through which it finds the relocation bytes in the file.
  check_base_relocations(l, f);
  return l;
}

namespace {

// Walks the base relocations, read through `at(rva, n)` (their bytes in the loaded image, or
// null where the image is zeros); calls fix(rva, type, width) for each that changes the image.
// Throws Pe_refused for what the firmware cannot apply.
template <class At, class Fix> void walk_relocations(Pe_load const &l, At at, Fix fix)
{
  // Eight bytes match the longest read below, a block header.
  static uint8_t const zeros[8] = {};
  auto read = [&](uint64_t rva, unsigned n) {
    uint8_t const *p = at(rva, n);
    return p ? p : zeros;
  };
  // blocks: page RVA, block size (with these 8 bytes), then 16-bit entries (type, offset)
  for (uint64_t b = l.reloc_rva, end = l.reloc_rva + l.reloc_size; b < end;)
    {
      if (end - b < 8)
        refuse("base relocation block at " + hex(b) + " runs past the directory's end (" + hex(end) + ")");
      uint64_t const page = rd32(read(b, 8)), block = rd32(read(b, 8) + 4);
      // A block size of at least 8 also guarantees that the walk advances; a header read as zeros
      // is refused here instead of looping forever.
      if (block < 8 || block > end - b)
        refuse("base relocation block at " + hex(b) + " of " + hex(block) + " bytes does not fit the directory (up to "
               + hex(end) + ")");
      for (uint64_t e = b + 8; e + 2 <= b + block; e += 2)
        {
          // The top 4 bits are the type, the low 12 the offset in the page: 0xa123 in page 0x2000
          // is a Rel_dir64 at 0x2123.
          uint32_t const entry = rd16(read(e, 2));
          unsigned const type = entry >> 12;
          uint64_t const where = page + (entry & 0xfff);
          // These entries are padding and change nothing, so their address is not checked.
          if (type == Rel_absolute)
            continue;
          unsigned const width = type == Rel_dir64 ? 8 : type == Rel_highlow ? 4 : type == Rel_high || type == Rel_low ? 2 : 0;
          if (!width)
            refuse("base relocation of type " + std::to_string(type) + " at " + hex(where)
                   + ", which the firmware does not apply");
          if (where > l.size_of_image || l.size_of_image - where < width)
            refuse("base relocation at " + hex(where) + " lies outside the image (SizeOfImage "
                   + hex(l.size_of_image) + ")");
          fix(where, type, width);
        }
      b += block;
    }
}

} // namespace

// Runs the walk with a fix that does nothing, so a bad relocation is refused at planning time,
// before an image exists.
static void check_base_relocations(Pe_load const &l, uint8_t const *file)
{
  // (the last piece that holds a byte is the one the firmware copied last)
  walk_relocations(
      l,
      [&](uint64_t rva, unsigned n) -> uint8_t const * {
        uint8_t const *p = nullptr;
        for (Pe_load::Piece const &c : l.pieces)
          if (rva >= c.to && rva - c.to < c.size && c.size - (rva - c.to) >= n)
            p = file + c.from + (rva - c.to);
        return p;
      },
      [](uint64_t, unsigned, unsigned) {});
}

void apply_base_relocations(Pe_load const &l, uint8_t *image, uint64_t at)
{
  // The difference is taken modulo 2^64, so loading below ImageBase works too: from 0x140000000 to
  // 0x40000000 it is 0xffffffff00000000, and the pointer 0x140001000 becomes 0x40001000.
  uint64_t const delta = at - l.image_base;
  if (!delta)
    return;
  // Tested after the zero delta, so a stripped image is accepted at its own ImageBase.
  if (l.relocs_stripped)
    refuse("its base relocations are stripped and it is linked at ImageBase " + hex(l.image_base)
           + ", not at " + hex(at) + " where the firmware loads it");
  walk_relocations(
      l, [&](uint64_t rva, unsigned) { return image + rva; },
      [&](uint64_t where, unsigned type, unsigned width) {
        // The walker has checked that `width` bytes at `where` lie inside the image.
        uint8_t *const p = image + where;
        if (type == Rel_dir64)
          put(p, rd64(p) + delta, width);
        else if (type == Rel_highlow)
          put(p, rd32(p) + delta, width);
        else
          put(p, rd16(p) + (type == Rel_high ? delta >> 16 : delta), width);
      });
}

// Keeps the plan's order: where pieces overlap the later one wins, as check_base_relocations
// assumes.
void copy_pieces(Pe_load const &l, uint8_t const *file, uint8_t *image)
{
  for (Pe_load::Piece const &p : l.pieces)
    std::memcpy(image + p.to, file + p.from, p.size);
}

void clear_uncopied(Pe_load const &l, uint8_t *image, uint64_t size)
{
  // Sorts a copy, as the plan's own order decides which overlapping piece wins.
  std::vector<Pe_load::Piece> pieces = l.pieces;
  std::sort(pieces.begin(), pieces.end(), [](Pe_load::Piece const &x, Pe_load::Piece const &y) { return x.to < y.to; });
  // Everything below `done` is covered or cleared. Pieces [0, 0x400) and [0x1000, 0x1800) with
  // size 0x2000 clear [0x400, 0x1000) in the loop and [0x1800, 0x2000) behind it.
  uint64_t done = 0;
  for (Pe_load::Piece const &p : pieces)
    {
      if (p.to > done)
        std::memset(image + done, 0, std::min(p.to, size) - done);
      // The maximum keeps a piece nested in an earlier one from moving `done` back.
      done = std::max(done, std::min(p.to + p.size, size));
      if (done >= size)
        return;
    }
  std::memset(image + done, 0, size - done);
}

} // namespace zq_host
