#pragma once
// The structure-aware mutator of fuzz_directory: most inputs it writes are images that the
// image tool builds (and `zqimage verify` passes), far from the seeds; some carry one damage
// on top, at the places the loader's directory check and the image tool's rules look at.
//
// A mutation reads the input's modules back with the image tool's reader (or starts from a
// small system when it cannot), changes the list (a module added, dropped, moved, its kind,
// name, command line, attributes or data changed, the loader's command line), builds the image
// again around a minimal PE32+ loader and then, for one input in three, damages one field: a
// record's offset or size, the attribute offset (into the image, behind it, at another list),
// the kinds' order, the last section's sizes, a list behind the last module. Inputs the reader
// makes nothing of get a small system; one input in ten goes to libFuzzer's own mutator.

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "boot_modules/pe32.h"
#include "build.h"
#include "inspect.h"
#include "manifest.h"

namespace zq_fuzz {

// Where tiny_loader's headers lie: the PE signature, the optional header, the one section's
// table entry.
inline constexpr size_t tiny_pe = 0x40, tiny_opt = tiny_pe + pe32::opt, tiny_sec = tiny_opt + 240;

// A PE32+ file of 0x400 bytes: headers, one data section holding the info block's magic.
inline zqimage::Bytes tiny_loader()
{
  zqimage::Bytes f(0x400, 0);
  auto p16 = [&](size_t at, uint16_t v) { zqimage::put16(&f[at], v); };
  auto p32 = [&](size_t at, uint32_t v) { zqimage::put32(&f[at], v); };
  f[0] = 'M', f[1] = 'Z';
  size_t const pe = tiny_pe, opt = tiny_opt, sec = tiny_sec;
  p32(pe32::lfanew, pe);
  std::memcpy(&f[pe], "PE\0\0", 4);
  p16(pe + 4, 0xaa64), p16(pe + pe32::coff_sections, 1), p16(pe + pe32::coff_opt_size, 240), p16(pe + 22, 0x22);
  p16(opt, pe32::opt_magic);
  p32(opt + pe32::size_of_init_data, 0x200), p32(opt + pe32::entry_point, 0x200);
  p32(opt + pe32::section_alignment, 0x200), p32(opt + pe32::file_alignment, 0x200);
  p32(opt + pe32::opt_size_of_image, 0x400), p32(opt + pe32::size_of_headers, 0x200);
  p16(opt + pe32::subsystem, 10);
  p32(opt + pe32::num_rva_and_sizes, 16);
  std::memcpy(&f[sec], ".data", 5);
  p32(sec + pe32::sec_virtual_size, 0x200), p32(sec + pe32::sec_virtual_address, 0x200);
  p32(sec + pe32::sec_raw_size, 0x200), p32(sec + pe32::sec_raw_ptr, 0x200);
  p32(sec + pe32::sec_characteristics, 0xc0000040);
  std::memcpy(&f[0x200], image_info_magic, sizeof image_info_magic);
  return f;
}

class Directory_mutator
{
public:
  explicit Directory_mutator(unsigned seed) : _rng(seed) {}
  // The loader command lines it sets, in place of its own.
  Directory_mutator(unsigned seed, std::vector<std::string> cmdlines) : _rng(seed), _cmdlines(std::move(cmdlines)) {}

  // The mutated image, or nothing when libFuzzer's mutator should do it.
  bool mutate(zqimage::Bytes const &input, size_t max_size, zqimage::Bytes *out)
  {
    if (pick(10) == 0)
      return false;
    if (!read_back(input))
      start_small();
    for (unsigned n = 1 + pick(3); n-- > 0;)
      change();
    zqimage::Bytes image;
    try
      {
        image = zqimage::build_image(_loader, "loader", _m, _data, "zynqmp");
      }
    catch (zqimage::Error const &)
      {
        return false;
      }
    if (pick(4) == 0)
      damage(image);
    if (image.size() > max_size)
      return false;
    *out = std::move(image);
    return true;
  }

private:
  std::minstd_rand _rng;
  std::vector<std::string> const _cmdlines = {
    "bootstrap -modaddr 0x01100000", "bootstrap", "bootstrap -modaddr 0x30000000",
    "bootstrap -modaddr 0", "" };
  zqimage::Bytes const _loader = tiny_loader();
  zqimage::Manifest _m;
  std::vector<zqimage::Bytes> _data;

  unsigned pick(unsigned n) { return n ? unsigned(_rng() % n) : 0; }
  template <class T> T const &one_of(std::vector<T> const &v) { return v[pick(unsigned(v.size()))]; }

  bool read_back(zqimage::Bytes const &input)
  {
    zqimage::Image_view const v = zqimage::inspect_image(input);
    if (!v.info || !v.cmdline || v.modules.size() != v.num_mods || v.num_mods > 16)
      return false;
    _m = zqimage::Manifest{};
    _data.clear();
    _m.cmdline = *v.cmdline;
    for (zqimage::Module_view const &mv : v.modules)
      {
        if (!mv.data_in_file || !mv.size || !mv.name || !mv.cmdline)
          return false;
        zqimage::Manifest_module mm{};
        mm.kind = mv.kind;
        // a name is one word; the command line starts with it
        mm.name = mv.name->substr(0, mv.name->find(' '));
        if (mm.name.empty())
          mm.name = "m";
        std::string const &c = *mv.cmdline;
        mm.args = c.size() > mm.name.size() + 1 && c.compare(0, mm.name.size() + 1, mm.name + " ") == 0
                      ? c.substr(mm.name.size() + 1) : "";
        // mostly with the 'nodes' values that the loader reads without complaint
        bool const repair = pick(4) != 0;
        if (mv.attrs)
          for (zqimage::Attr const &at : *mv.attrs)
            {
              std::string piece;
              if (!repair || at.key != "nodes" || zqimage::nodes_value_valid(at.value, piece))
                mm.attrs.push_back(at);
            }
        _m.modules.push_back(mm);
        _data.emplace_back(input.begin() + mv.start, input.begin() + mv.start + mv.size);
      }
    return true;
  }

  void start_small()
  {
    _m = zqimage::Manifest{};
    _data.clear();
    for (unsigned kind : { 1u, 2u, 3u })
      add_module(kind);
  }

  void add_module(unsigned kind)
  {
    static std::vector<std::string> const names = { "ostrel", "mempgr", "init", "lib.so", "" };
    zqimage::Manifest_module mm{};
    mm.kind = kind;
    mm.name = one_of(names) + std::to_string(pick(100));
    _m.modules.push_back(mm);
    _data.push_back(random_data());
  }

  zqimage::Bytes random_data()
  {
    static std::vector<size_t> const sizes = { 1, 7, 0x100, 0xfff, 0x1000, 0x1001, 0x2345 };
    zqimage::Bytes d(one_of(sizes));
    for (uint8_t &b : d)
      b = uint8_t(_rng());
    return d;
  }

  zqimage::Manifest_module &some_module() { return _m.modules[pick(unsigned(_m.modules.size()))]; }

  void change()
  {
    static std::vector<std::string> const nodes = { "0", "1", "0-1", "1-3", "2-5:8", "-4", "4-",
                                                    "1::2", "1:", "4294967297", "" };
    static std::vector<std::string> const bad_nodes = { "x", "1-2-3", " 1" };
    size_t const n = _m.modules.size();
    switch (pick(n ? 10 : 1))
      {
      case 0:
        if (n < 12)
          add_module(pick(8));
        break;
      case 1:
        {
          size_t i = pick(unsigned(n));
          _m.modules.erase(_m.modules.begin() + long(i));
          _data.erase(_data.begin() + long(i));
          break;
        }
      case 2:
        {
          size_t i = pick(unsigned(n)), j = pick(unsigned(n));
          std::swap(_m.modules[i], _m.modules[j]);
          std::swap(_data[i], _data[j]);
          break;
        }
      case 3: some_module().kind = pick(4) ? pick(4) : pick(16); break;
      case 4: some_module().attrs = { { "nodes", pick(8) ? one_of(nodes) : one_of(bad_nodes) } }; break;
      case 5: some_module().attrs.push_back({ pick(2) ? "reloc" : "nodes", pick(2) ? "y" : one_of(nodes) }); break;
      case 6: some_module().attrs.clear(); break;
      case 7: _data[pick(unsigned(n))] = random_data(); break;
      case 8: some_module().args = pick(2) ? "" : "-x -utest_opts=" + std::to_string(pick(1000)); break;
      default: _m.cmdline = one_of(_cmdlines); break;
      }
  }

  // One damage at a place the rules look at.
  void damage(zqimage::Bytes &image)
  {
    Image_info const info = zqimage::read_struct<Image_info>(&image[0x200]);
    uint64_t const header = info.mod_header_offset;
    Mod_header const h = zqimage::read_struct<Mod_header>(&image[header]);
    uint64_t const size = image.size();
    auto rec = [&](unsigned i) { return header + sizeof(Mod_header) + sizeof(Mod_info) * i; };
    // the PE section (the tiny loader has one)
    size_t const sec = tiny_sec;
    static std::vector<size_t> const fields = {
      offsetof(Mod_info, start_ofs), offsetof(Mod_info, name_ofs), offsetof(Mod_info, cmdline_ofs),
      offsetof(Mod_info, digest1_ofs), offsetof(Mod_info, digest2_ofs), offsetof(Mod_info, attr_ofs) };
    switch (pick(h.num_mods ? 7 : 2))
      {
      case 0: // the last section's data cut in memory or in the file
        zqimage::put32(&image[sec + (pick(2) ? pe32::sec_virtual_size : pe32::sec_raw_size)], uint32_t(size - 0x200 - 1 - pick(0x2000)));
        break;
      case 1: // a byte of the directory
        image[header + pick(unsigned(std::min<uint64_t>(size - header, 0x400)))] ^= uint8_t(1u << pick(8));
        break;
      case 2: // an offset field to anywhere in or around the image
        {
          uint64_t const r = rec(pick(h.num_mods));
          uint64_t const to = pick(2) ? pick(unsigned(size + 0x100)) : size - pick(8);
          zqimage::put64(&image[r + one_of(fields)], to - r);
          break;
        }
      case 3: // the attribute offset at another record's list, or at 0
        {
          uint64_t const r = rec(pick(h.num_mods)), o = rec(pick(h.num_mods));
          uint64_t const other = o + zqimage::get64(&image[o + offsetof(Mod_info, attr_ofs)]);
          zqimage::put64(&image[r + offsetof(Mod_info, attr_ofs)], pick(2) ? other - r : 0);
          break;
        }
      case 4: // a list behind the last module, inside the image (the section grows over it)
        {
          uint64_t const r = rec(pick(h.num_mods));
          zqimage::Bytes const list = zqimage::encode_attrs({ { "nodes", pick(2) ? "1" : "0-7" } });
          uint64_t const at = size + pick(16);
          image.resize(at + list.size() + pick(32), 0);
          std::memcpy(&image[at], list.data(), list.size());
          zqimage::put64(&image[r + offsetof(Mod_info, attr_ofs)], at - r);
          uint32_t const len = uint32_t(image.size() - 0x200);
          zqimage::put32(&image[sec + pe32::sec_virtual_size], len);
          zqimage::put32(&image[sec + pe32::sec_raw_size], len);
          zqimage::put32(&image[tiny_opt + pe32::opt_size_of_image], uint32_t(align_up(image.size(), 0x200)));
          break;
        }
      case 5: // a record's size
        zqimage::put32(&image[rec(pick(h.num_mods)) + offsetof(Mod_info, size)],
                       uint32_t(pick(2) ? pick(0x3000) : _rng()));
        break;
      default: // a kind
        zqimage::put64(&image[rec(pick(h.num_mods)) + offsetof(Mod_info, flags)], pick(8));
        break;
      }
  }
};

}
