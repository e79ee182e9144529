// ELF images of the kernel, the pager and the root task: the program-header walk, scan_elf
// (placement, relocation, reservation), load_module into a mapped RAM, and for a kernel the
// segment lookup, the KIP search and the search for the node's kernel options record.
//
// Input: one control byte, then the ELF file.
//   bits 0-1  type: 0, 1 kernel (min_align 0x200000), 2 pager, 3 root task
//   bit 2     the module carries the attribute reloc=y
//   bit 3     a region of the loader lies in the middle of RAM (link addresses may collide)
//   bits 4-7  node number
// The file lies in memory of its own, poisoned behind its end, outside RAM: as after the module
// move, it cannot overlap the segments loaded from it.
//
// Findings besides sanitizer reports: a loaded image whose bytes differ from its file or that
// lies outside RAM (scan_elf may reserve link addresses outside RAM; load_module refuses them),
// an entry outside the loaded segments that load_module went on from.

#include <cstring>
#include <vector>

#include "elf.h"
#include "init_kip.h"
#include "phys_mem.h"
#include "region.h"
#include "startup_kernel_options.h"
#include "support.h"

namespace {

constexpr uint64_t Ram_base = 0x00100000;
constexpr uint64_t Ram_size = 0x02000000;
constexpr uint64_t File_base = 0x10000000;
constexpr uint64_t File_cap = 16ull << 20;

unsigned char const reloc_attrs[] = { 0x80, 5, 1, 'r', 'e', 'l', 'o', 'c', 'y', 0 };

struct Phdr
{
  uint32_t type, flags;
  uint64_t offset, vaddr, paddr, filesz, memsz, align;
};

// The loadable segments, read independently of the loader (the file was accepted by it).
std::vector<Phdr> loadable(uint8_t const *file, uint64_t size)
{
  std::vector<Phdr> v;
  uint64_t phoff;
  uint16_t phentsize, phnum;
  std::memcpy(&phoff, file + 32, 8);
  std::memcpy(&phentsize, file + 54, 2);
  std::memcpy(&phnum, file + 56, 2);
  for (unsigned i = 0; i < phnum; ++i)
    {
      Phdr p;
      std::memcpy(&p, file + phoff + uint64_t(i) * phentsize, sizeof(p));
      if (p.type == 1 && p.memsz)
        v.push_back(p);
    }
  return v;
}

}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const *data, size_t size)
{
  // RAM and the file wherever the host has room: the loader reaches them through the
  // physical-memory seam only
  using zq_test::Mapped_memory;
  static Mapped_memory ram_memory(Ram_base, Ram_size, Mapped_memory::Anywhere);
  if (size < 1 || size - 1 > File_cap)
    return 0;
  unsigned const control = data[0];
  uint64_t const file_size = size - 1;
  Mapped_memory file(File_base, file_size, Mapped_memory::Anywhere, Mapped_memory::Guarded);
  std::memcpy(file.ptr(), data + 1, file_size);

  static Region::Type const types[] = { Region::Kern, Region::Kern, Region::Mempgr, Region::Root };
  Region::Type const type = types[control & 3];
  unsigned const node = control >> 4;
  static char const *const tags[] = { "[KERNEL]", "[KERNEL]", "[MEMPGR]", "[ROOTTASK]" };

  Module m;
  m.start = File_base;
  m.end = File_base + file_size;
  m.name = "fuzz.elf -arg";
  m.attrs = control & 4 ? reloc_attrs : nullptr;

  zq_fuzz::Case_console console;
  init_region_lists(~0ull);
  ram.add(Region(Ram_base, Ram_base + Ram_size - 1, ".ram", Region::Ram), false);
  // the module's data as reserve() enters them
  regions.add(Region::start_size(m.start, file_size ? file_size : 1, mod_region_name,
                                 Region::Boot, 0, false), false);
  if (control & 8)
    regions.add(Region(Ram_base + 0x700000, Ram_base + 0x9fffff, ".mbi_rt", Region::Root, 7),
                false);

  long offset = 0;
  unsigned long entry = 0;
  if (!zq_fuzz::survives([&] {
        scan_elf(m, type, &offset, node, type == Region::Kern ? 0x200000 : 0);
      }))
    return 0;

  // The module moves: its regions become those of a moved module (here: where it is).
  for (Region *r = regions.begin(); r < regions.end();)
    if (r->name() == mod_region_name)
      regions.remove(r);
    else
      ++r;
  // (segments linked over the file's place lie outside RAM: the load refuses them before it
  // copies anything)
  regions.add(Region::start_size(m.start, file_size ? file_size : 1, mod_region_name,
                                 Region::Root, 7, false), true);

  if (!zq_fuzz::survives([&] { entry = load_module(m, tags[control & 3], offset); }))
    return 0;

  // Loaded: every segment holds its file bytes and zeros behind them.
  for (Phdr const &p : loadable(file.ptr(), file_size))
    {
      auto const *dest = phys_ptr<uint8_t const>(p.paddr + offset);
      fuzz_check_msg(ram.contains(Region(p.paddr + offset, p.paddr + offset + p.memsz - 1)),
                     "a segment was loaded outside RAM");
      fuzz_check_msg(!p.filesz || !std::memcmp(dest, file.ptr() + p.offset, p.filesz),
                     "a loaded segment differs from its file");
      for (uint64_t i = p.filesz; i < p.memsz; ++i)
        fuzz_check_msg(dest[i] == 0, "a segment's memory behind its file bytes is not cleared");
    }
  // the entry lies in a loaded segment
  bool entered = false;
  for (Phdr const &p : loadable(file.ptr(), file_size))
    entered = entered || entry - (p.paddr + offset) < p.memsz;
  fuzz_check_msg(entered, "the entry lies outside the loaded segments");
  // the file's copy is released
  for (Region const *r = regions.begin(); r < regions.end(); ++r)
    fuzz_check(!(r->name() == mod_region_name && r->overlaps(Region(m.start, m.start))));

  if (type != Region::Kern)
    return 0;
  for (unsigned kind : { 0u, 1u, 0x10u, 0x11u, 0xffu })
    find_segment(m, kind);
  zq_kernel_info_t *kip = nullptr;
  if (!zq_fuzz::survives([&] { kip = find_kip(m, offset, node); }) || !kip)
    return 0;
  zq_fuzz::survives([&] { find_kernel_options(m, offset, kip, node); });
  return 0;
}
