// ELF loading: load_module of an AArch64 image with one large loadable segment, either all
// file data or half file data and half zero fill. Floor: memcpy of the file data and memset
// of the rest, the same bytes.

#include <elf.h>

#include <cstring>

#include "bench_support.h"
#include "elf.h"

namespace zq_bench {
namespace {

// The file: ELF header and one program header, the segment's data at file offset 4096.
Module write_elf(uint64_t at, uint64_t paddr, uint64_t filesz, uint64_t memsz)
{
  auto *e = reinterpret_cast<Elf64_Ehdr *>(at);
  std::memset(e, 0, Page);
  std::memcpy(e->e_ident, ELFMAG, SELFMAG);
  e->e_ident[EI_CLASS] = ELFCLASS64;
  e->e_ident[EI_DATA] = ELFDATA2LSB;
  e->e_ident[EI_VERSION] = EV_CURRENT;
  e->e_type = ET_EXEC;
  e->e_machine = EM_AARCH64;
  e->e_version = EV_CURRENT;
  e->e_entry = paddr;
  e->e_phoff = sizeof(Elf64_Ehdr);
  e->e_ehsize = sizeof(Elf64_Ehdr);
  e->e_phentsize = sizeof(Elf64_Phdr);
  e->e_phnum = 1;
  auto *p = reinterpret_cast<Elf64_Phdr *>(at + sizeof(Elf64_Ehdr));
  p->p_type = PT_LOAD;
  p->p_flags = PF_R | PF_W | PF_X;
  p->p_offset = Page;
  p->p_vaddr = p->p_paddr = paddr;
  p->p_filesz = filesz;
  p->p_memsz = memsz;
  p->p_align = Page;
  return Module{ at, at + Page + filesz, "bench.elf", nullptr };
}

void elf_load(benchmark::State &state, uint64_t memsz, uint64_t filesz)
{
  uint64_t const base = Arena::Base;
  uint64_t const file = base + MiB;
  uint64_t const dest = round_up(file + Page + filesz + MiB, 2 * MiB);
  Arena::need(dest + memsz - base);
  reset_lists(base, base + Arena::Size - 1);
  regions.add(Region(base, base + Page - 1, ".bootstrap", Region::Boot), false);

  Module const m = write_elf(file, dest, filesz, memsz);
  // the moved module's file, which load_module releases
  Region const file_region(m.start, round_up(m.end, Page) - 1, mod_region_name, Region::Root, 7);
  long offset = 0;
  scan_elf(m, Region::Root, &offset, 0, 0);
  if (offset)
    {
      state.SkipWithError("the image was relocated");
      return;
    }

  Versus v(state);
  for (auto _ : state)
    {
      if (!regions.contains(file_region))
        regions.add(file_region, false);
      v.iteration([&] { load_module(m, "[ROOTTASK]", offset); },
                  [&] {
                    std::memcpy(reinterpret_cast<void *>(dest),
                                reinterpret_cast<void const *>(file + Page), filesz);
                    if (filesz < memsz)
                      std::memset(reinterpret_cast<void *>(dest + filesz), 0, memsz - filesz);
                  });
    }
  v.finish(memsz);
}

} // namespace

void register_elf()
{
  for (bool bss : { false, true })
    for (uint64_t size : { 1 * MiB, 16 * MiB, 256 * MiB, 1 * GiB })
      benchmark::RegisterBenchmark(
        ("elf/" + std::string(bss ? "half-bss" : "data") + "/" + size_name(size)).c_str(),
        elf_load, size, bss ? size / 2 : size)
        ->Apply(manual_timing);
}

} // namespace zq_bench
