// The module directory of a boot image: info block, header, records, strings, attribute lists,
// find_module with 'nodes', the reservation and the module move with the module information
// record.
//
// The input is an image file as the firmware would load it: the harness reads SizeOfImage and
// the extent of its sections' data from its PE/COFF header with the loader's own routine, maps
// exactly SizeOfImage bytes at a fixed address (poisoned behind them) and copies the file's
// headers and sections' data there; the loader's info block is
// the first one found in the image. Further RAM lies below the image; the modules move there
// or into the image itself.
//
// Inputs come from a structure-aware mutator (directory_mutator.h): most are images that the
// image tool builds and verify passes, some damaged in one field, so that the cross-check
// below meets sound images far from the seeds.
//
// Findings besides sanitizer reports: the loader going on with a directory that it read
// outside the image, that changed under the module move, or that the image tool's verify
// calls sound but the loader refuses.

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "boot_modules.h"
#include "boot_modules/pe_extent.h"
#include "directory_mutator.h"
#include "efi.h"
#include "inspect.h"
#include "region.h"
#include "support.h"

namespace {

constexpr uint64_t Image_base = 0x20000000;    // where the firmware put the image
constexpr uint64_t Image_cap = 64ull << 20;    // larger images are not tried
constexpr uint64_t Work_base = 0x10000000;     // RAM for the module move and the record
constexpr uint64_t Work_size = 64ull << 20;

uint64_t round_up(uint64_t v, uint64_t a) { return (v + a - 1) / a * a; }

// What the loader knows of one module before the move, to compare with afterwards.
struct Seen
{
  std::string name, cmdline;
  bool has_name, has_cmdline, reloc;
  uint64_t size, hash;
};

// A digest of the module's first and last page (enough to see it moved whole, cheap for large
// modules).
uint64_t digest(uint8_t const *p, uint64_t n)
{
  uint64_t h = 1469598103934665603ull;
  auto mix = [&](uint64_t from, uint64_t to) {
    for (uint64_t i = from; i < to; ++i)
      h = (h ^ p[i]) * 1099511628211ull;
  };
  mix(0, std::min<uint64_t>(n, 4096));
  mix(n > 8192 ? n - 4096 : std::min<uint64_t>(n, 4096), n);
  return h;
}

unsigned const nodes[] = { 0, 1, 2, 3, 7, 255, 256, 0xffffffffu };

std::vector<int> lookups(Boot_modules const &mods)
{
  std::vector<int> v;
  for (unsigned kind = 0; kind < 8; ++kind)
    for (unsigned node : nodes)
      v.push_back(mods.find_module(kind, node));
  return v;
}

}

extern "C" size_t LLVMFuzzerMutate(uint8_t *data, size_t size, size_t max_size);

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t *data, size_t size, size_t max_size,
                                          unsigned int seed)
{
  zq_fuzz::Directory_mutator mutator(seed);
  zqimage::Bytes out;
  if (!mutator.mutate(zqimage::Bytes(data, data + size), max_size, &out))
    return LLVMFuzzerMutate(data, size, max_size);
  std::memcpy(data, out.data(), out.size());
  return out.size();
}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const *data, size_t size)
{
  static zq_test::Mapped_memory work(Work_base, Work_size);

  // The firmware allocates SizeOfImage bytes, at least its headers, and fills its headers and
  // its sections' data from the file (the rest stays zero). Without a PE32+ header it would
  // not start the image; the loader is still asked what it makes of it.
  uint64_t const headers = 0x2000;
  std::vector<uint8_t> head(data, data + std::min<size_t>(size, headers));
  head.resize(headers);
  Pe_extent const pe = pe_extent(head.data(), head.size());
  if (pe.size_of_image > Image_cap)
    return 0;
  uint64_t const loaded = pe.size_of_image ? pe.size_of_image : size;
  uint64_t const filled = pe.size_of_image ? std::max(pe.loaded, std::min(loaded, headers)) : size;
  zq_fuzz::Guarded_memory image(Image_base, std::max(loaded, headers));
  std::memcpy(image.ptr(), data, std::min<uint64_t>(size, filled));

  // What the image tool says about the same file.
  zqimage::Bytes file(data, data + size);
  zqimage::Image_view const view = zqimage::inspect_image(file);
  bool const sound = view.faults.empty();

  // The info block is part of the loader's data, at the place the loader's build gave it: the
  // one the image tool takes for the loader's (it may find copies of the magic elsewhere), or
  // else the first one in the image.
  static char const magic[] = "<< Vesk Bootstrap Image Info >>";
  uint64_t info = ~0ull;
  if (view.info && *view.info + sizeof(Image_info) <= loaded)
    info = *view.info;
  else if (void const *at = memmem(image.ptr(), loaded, magic, sizeof(magic)))
    if (static_cast<uint8_t const *>(at) - image.ptr() + sizeof(Image_info) <= loaded)
      info = static_cast<uint8_t const *>(at) - image.ptr();
  std::memset(&image_info, 0, sizeof(image_info));
  if (info != ~0ull)
    std::memcpy(&image_info, image.ptr() + info, sizeof(image_info));
  host_image_start = Image_base;
  host_image_end = Image_base + (info != ~0ull ? round_up(info + sizeof(Image_info), 0x200) : 0x200);

  zq_fuzz::Case_console console;
  // a misaligned header and an empty directory end in the loader's own assertions
  console.expected = { "(reinterpret_cast<unsigned long>(mod_header) & 7ul) == 0",
                       "mod_count >= 1" };
  init_region_lists(~0ull);
  ram.add(Region(Work_base, Work_base + Work_size - 1, ".ram", Region::Ram), false);
  ram.add(Region(Image_base, Image_base + round_up(std::max(loaded, headers), 4096) - 1, ".ram",
                 Region::Ram), false);
  regions.add(Region(Image_base, host_image_end - 1, ".bootstrap", Region::Boot), false);

  Boot_modules_image_mode mods;
  std::vector<Seen> seen;
  std::vector<int> found;
  bool const read = zq_fuzz::survives([&] {
    init_modules_infos();
    unsigned const n = mods.num_modules();
    for (unsigned i = 0; i < n; ++i)
      {
        Module m = mods.module(i);
        Mod_info const *r = mod_info(i);
        Seen s;
        s.has_name = m.name;
        s.name = m.name ? m.name : "";
        s.has_cmdline = r->cmdline();
        s.cmdline = r->cmdline() ? r->cmdline() : "";
        s.reloc = module_wants_reloc(m);
        s.size = m.end - m.start;
        s.hash = digest(reinterpret_cast<uint8_t const *>(m.start), s.size);
        seen.push_back(s);
      }
    found = lookups(mods);
    mods.reserve();
  });
  if (sound)
    fuzz_check_msg(read, "the image tool finds no fault, the loader refuses the directory");
  if (!read)
    return 0;

  // Read: from here on the RAM behind the image's last byte is RAM like any other.
  image.open_tail();

  // The module area from the RAM below the image, or (inputs of odd length) from the image's
  // own start, where the modules move into what their stored copies and the rest of the
  // payload leave free: whatever the loader still reads from the image must not be there.
  uint64_t const mod_area = size & 1 ? Image_base : Work_base;
  zqutil_zqmod_info *mbi = nullptr;
  bool const moved = zq_fuzz::survives([&] {
    mbi = mods.construct_mbi(mod_area, Internal_module_list{});
  });
  if (!moved)
    return 0;

  // The directory is what it was, and every module holds its data at its new place.
  unsigned const n = mods.num_modules();
  fuzz_check(mbi->mods_count == n);
  fuzz_check(lookups(mods) == found);
  auto const *entries = reinterpret_cast<zqutil_zqmod_mod const *>(mbi->mods);
  for (unsigned i = 0; i < n; ++i)
    {
      Module m = mods.module(i);
      Mod_info const *r = mod_info(i);
      Seen const &s = seen[i];
      fuzz_check(bool(m.name) == s.has_name && (!m.name || s.name == m.name));
      fuzz_check(bool(r->cmdline()) == s.has_cmdline && (!r->cmdline() || s.cmdline == r->cmdline()));
      fuzz_check(module_wants_reloc(m) == s.reloc);
      fuzz_check(m.end - m.start == s.size);
      fuzz_check(digest(reinterpret_cast<uint8_t const *>(m.start), s.size) == s.hash);
      fuzz_check(ram.contains(Region(m.start, m.end - 1)));
    }
  for (unsigned e = 0; e < n; ++e)
    {
      bool listed = false;
      for (unsigned i = 0; i < n && !listed; ++i)
        listed = entries[e].mod_start == mods.module(i).start
                 && (entries[e].cmdline ? seen[i].has_cmdline
                                            && seen[i].cmdline == reinterpret_cast<char const *>(entries[e].cmdline)
                                        : !seen[i].has_cmdline);
      fuzz_check_msg(listed, "an entry of the module information record names no module");
    }
  return 0;
}
