#pragma once
// Boot image payloads for the module tests, laid out with the image format's structures in
// mapped test memory the way the image tool writes them: the loader, the image attribute list on a page boundary,
// the directory header at the next multiple of 8, the records, the module attribute lists,
// the strings (the loader's command line, then name, command line,
// digests of every record), and the module data on page boundaries in directory order.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "boot_modules.h"
#include "harness.h"
#include "pe_stand_in.h"
#include "region.h"

namespace bm_test {

using Bytes = std::vector<uint8_t>;

// Test memory of the module tests and the RAM the loader sees there.
constexpr uint64_t Mem_base = 0x30000000;
constexpr uint64_t Mem_size = 0x10000000;

inline uint64_t round_up(uint64_t v, uint64_t a) { return (v + a - 1) / a * a; }

// An attribute list of one-byte-length records (tag 0x80), with the magic and the end byte.
inline Bytes attr_list(std::vector<std::pair<std::string, std::string>> const &records)
{
  Bytes b = { 'A', 'T', 'T', 'R' };
  for (auto const &[key, value] : records)
    {
      b.push_back(attr_tag(0, 0));
      b.push_back(static_cast<uint8_t>(key.size()));
      b.push_back(static_cast<uint8_t>(value.size()));
      b.insert(b.end(), key.begin(), key.end());
      b.insert(b.end(), value.begin(), value.end());
    }
  b.push_back(0);
  return b;
}

// One record with lengths of 2^k and 2^v bytes (tag 0x80 | v << 2 | k), no magic, no end.
inline Bytes attr_record(unsigned k, unsigned v, std::string const &key,
                         std::string const &value)
{
  Bytes b = { attr_tag(k, v) };
  for (unsigned i = 0; i < (1u << k); ++i)
    b.push_back(static_cast<uint8_t>(i < 8 ? uint64_t(key.size()) >> (8 * i) : 0));
  for (unsigned i = 0; i < (1u << v); ++i)
    b.push_back(static_cast<uint8_t>(i < 8 ? uint64_t(value.size()) >> (8 * i) : 0));
  b.insert(b.end(), key.begin(), key.end());
  b.insert(b.end(), value.begin(), value.end());
  return b;
}

// The bytes of module number index: a pattern that differs between modules.
inline uint8_t pattern(unsigned index, uint64_t offset)
{ return static_cast<uint8_t>(offset * 7 + index * 29 + (offset >> 12) + 1); }

struct Mod_spec
{
  uint64_t flags = 0;       // the kind in bits 0-2
  std::string name;
  std::string cmdline;      // empty: the name
  uint32_t size = 0x1000;
  Bytes attrs;              // a whole list with its magic; empty: attr_ofs 0
};

// Where the builder put things (absolute addresses).
struct Layout
{
  uint64_t image, payload, header, cmdline, strings_end, end;
  std::vector<uint64_t> record, name, cmdline_of, digest1, digest2, attrs, data;
};

inline char const *const Digest_empty = "d41d8cd98f00b204e9800998ecf8427e";

struct Image_builder
{
  uint64_t image = Mem_base + 0x8000000;  // where the image lies
  uint64_t recorded_start = 0;            // start_addr of the info block
  uint64_t loader_size = 0x20000;
  std::string loader_cmdline = "bootstrap -modaddr 0x01100000";
  Bytes image_attrs = attr_list({ { "zqi:PT", "zynqmp" }, { "zqi:uefi", "y" } });
  uint64_t header_misalign = 0;           // bytes added to the header's offset
  // SizeOfImage of the image's PE/COFF header: the image's extent as the loader sees it.
  // 0: up to the end of everything written, rounded up to a page (what the image tool sets).
  uint64_t image_size = 0;
  std::vector<Mod_spec> mods;
  // Data placement: each module on the next page boundary unless given here (absolute).
  std::vector<std::pair<unsigned, uint64_t>> data_at;
  // Whether the modules' data get their pattern (false: left as they are, for data whose
  // values do not matter, such as the benchmarks' GiBs).
  bool fill_data = true;

  Image_builder &add(uint64_t flags, std::string name, uint32_t size = 0x1000, Bytes attrs = {},
                     std::string cmdline = {})
  {
    Mod_spec m;
    m.flags = flags;
    m.name = std::move(name);
    m.size = size;
    m.attrs = std::move(attrs);
    m.cmdline = cmdline.empty() ? m.name : std::move(cmdline);
    mods.push_back(std::move(m));
    return *this;
  }

  static void put(uint64_t addr, void const *p, size_t n)
  {
    if (n) // an empty vector's data() may be null
      std::memcpy(reinterpret_cast<void *>(addr), p, n);
  }
  static void put64(uint64_t addr, uint64_t v) { put(addr, &v, 8); }
  static void put32(uint64_t addr, uint32_t v) { put(addr, &v, 4); }
  static uint64_t put_str(uint64_t addr, std::string const &s)
  {
    put(addr, s.c_str(), s.size() + 1);
    return addr + s.size() + 1;
  }

  // Writes the payload and fills the loader's info block and the image start.
  Layout write()
  {
    Layout l{};
    l.image = image;
    l.payload = round_up(image + loader_size, 4096);
    put(l.payload, image_attrs.data(), image_attrs.size());
    l.header = round_up(l.payload + image_attrs.size(), 8) + header_misalign;
    uint64_t h = l.header;
    Mod_header header{};
    std::memcpy(header.magic, mod_header_magic, magic_size);
    header.num_mods = static_cast<uint32_t>(mods.size());
    header.mods_ofs = sizeof(Mod_header);

    // the module attribute lists lie between the records and the strings, inside the span
    // that the loader keeps reserved as long as it looks attributes up
    uint64_t p = h + sizeof(Mod_header) + sizeof(Mod_info) * mods.size();
    for (Mod_spec const &m : mods)
      {
        l.attrs.push_back(m.attrs.empty() ? 0 : p);
        put(p, m.attrs.data(), m.attrs.size());
        p += m.attrs.size();
      }
    l.cmdline = p;
    header.cmdline_ofs = p - h;
    put(h, &header, sizeof header);
    p = put_str(p, loader_cmdline);
    for (unsigned i = 0; i < mods.size(); ++i)
      {
        Mod_spec const &m = mods[i];
        l.record.push_back(h + sizeof(Mod_header) + sizeof(Mod_info) * i);
        l.name.push_back(p);
        p = put_str(p, m.name);
        l.cmdline_of.push_back(p);
        p = put_str(p, m.cmdline);
        l.digest1.push_back(p);
        p = put_str(p, Digest_empty);
        l.digest2.push_back(p);
        p = put_str(p, digest_of(i));
      }
    l.strings_end = p;
    for (unsigned i = 0; i < mods.size(); ++i)
      {
        uint64_t d = round_up(p, 4096);
        for (auto const &[index, at] : data_at)
          if (index == i)
            d = at;
        l.data.push_back(d);
        for (uint64_t o = 0; fill_data && o < mods[i].size; ++o)
          reinterpret_cast<uint8_t *>(d)[o] = pattern(i, o);
        p = std::max(p, d + mods[i].size);
      }
    l.end = p;

    for (unsigned i = 0; i < mods.size(); ++i)
      {
        uint64_t r = l.record[i];
        Mod_info rec{};
        std::memcpy(rec.magic, mod_info_magic, magic_size);
        rec.flags = mods[i].flags;
        rec.start_ofs = l.data[i] - r;
        rec.size = rec.size2 = mods[i].size;
        rec.name_ofs = l.name[i] - r;
        rec.cmdline_ofs = l.cmdline_of[i] - r;
        rec.digest1_ofs = l.digest1[i] - r;
        rec.digest2_ofs = l.digest2[i] - r;
        rec.attr_ofs = l.attrs[i] ? l.attrs[i] - r : 0;
        put(r, &rec, sizeof rec);
      }

    // the loader's PE/COFF header as far as the loader reads it, its section over the payload
    uint64_t const size = image_size ? image_size : round_up(l.end - image, 4096);
    zq_test::write_pe_stand_in(image, size, size);

    std::memset(reinterpret_cast<char *>(&image_info) + 32, 0, sizeof(Image_info) - 32);
    image_info.post_processed = 2;
    image_info.reserved1 = 3;
    image_info.reserved2 = 0;
    image_info.start_addr = recorded_start;
    image_info.loader_end = recorded_start + loader_size;
    image_info.payload_start = recorded_start + (l.payload - image);
    image_info.opt_addr = 0;
    image_info.mod_header_offset = l.header - image;
    image_info.attr_offset = l.payload - image;
    host_image_start = image;
    return l;
  }

  // A stand-in for the data's digest string (the loader does not check it).
  static std::string digest_of(unsigned i)
  {
    char b[33];
    std::snprintf(b, sizeof(b), "%032x", 0xabc00 + i);
    return b;
  }
};

// Mapped test memory, RAM over all of it and empty region lists.
struct Module_memory
{
  zq_test::Mapped_memory mem{ Mem_base, Mem_size };
  Module_memory()
  {
    init_region_lists(~0ULL);
    ram.add(Region(Mem_base, Mem_base + Mem_size - 1, ".ram", Region::Ram));
  }
};

inline std::string const prompt = "\n\x1b[1mKey press reboots...\x1b[m\nRebooting.\n\n";

// The console text of a panic with the given message.
inline std::string panic_text(std::string const &message) { return message + "\n" + prompt; }

// The console text of a failed assertion in this file, at this line, of the function of this
// qualified name, as zq_test::assertion_names leaves it (test_text.h).
inline std::string assertion_text(char const *file, int line, char const *function,
                                  char const *expression)
{
  return std::string(file) + ":" + std::to_string(line) + ": " + function + ": Assertion `"
         + expression + "' failed.\n" + panic_text("Assertion");
}

} // namespace bm_test
