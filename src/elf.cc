// ELF images: program-header walk, scan and reservation, loading, kernel info page search.

#include "elf.h"

#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include "init_kip.h"
#include "page.h"
#include "phys_mem.h"
#include "startup_panic.h"

namespace {

// The ELF file structures, read by copy (module data need not be aligned).
struct Elf64_ehdr
{
  unsigned char e_ident[16];
  uint16_t e_type;
  uint16_t e_machine;
  uint32_t e_version;
  uint64_t e_entry;
  uint64_t e_phoff;
  uint64_t e_shoff;
  uint32_t e_flags;
  uint16_t e_ehsize;
  uint16_t e_phentsize;
  uint16_t e_phnum;
  uint16_t e_shentsize;
  uint16_t e_shnum;
  uint16_t e_shstrndx;
};
static_assert(sizeof(Elf64_ehdr) == 64);

struct Elf64_phdr
{
  uint32_t p_type;
  uint32_t p_flags;
  uint64_t p_offset;
  uint64_t p_vaddr;
  uint64_t p_paddr;
  uint64_t p_filesz;
  uint64_t p_memsz;
  uint64_t p_align;
};
static_assert(sizeof(Elf64_phdr) == 56);

enum : uint32_t { Pt_null = 0, Pt_load = 1, Pt_dynamic = 2, Pt_kip = 0x10, Pt_kopts = 0x11 };
enum : uint16_t { Em_aarch64 = 183 };

char const unknown_name[] = ".[Unknown]";

char const *region_name(Module const &m)
{
  return m.name ? m.name : unknown_name;
}

uint32_t translate_flags(Elf64_phdr const &ph)
{
  uint32_t f = 0;
  if (ph.p_flags & 4)
    f |= Phdr_read;
  if (ph.p_flags & 2)
    f |= Phdr_write;
  if (ph.p_flags & 1)
    f |= Phdr_exec;
  switch (ph.p_type)
    {
    case Pt_load:    f |= Phdr_load; break;
    case Pt_dynamic: f |= uint32_t(Seg_dynamic) << Phdr_kind_shift; break;
    case Pt_kip:     f |= uint32_t(Seg_kip) << Phdr_kind_shift; break;
    case Pt_kopts:   f |= uint32_t(Seg_kernel_options) << Phdr_kind_shift; break;
    default: break;
    }
  return f;
}

// Whether [offset, offset + length) lies inside a file of `size` bytes (without wrapping).
bool inside(uint64_t offset, uint64_t length, uint64_t size)
{
  return offset <= size && length <= size - offset;
}

unsigned floor_log2(uint64_t v)
{
  unsigned bits = 0;
  while (v >>= 1)
    ++bits;
  return bits;
}

} // namespace

int elf_for_each_phdr(Elf_phdr_callback callback, Elf_context *ctx, char const **error_text,
                      uint64_t *entry)
{
  char const *dummy;
  if (!error_text)
    error_text = &dummy;
  *error_text = "";

  unsigned char const *file = phys_ptr<unsigned char const>(ctx->module.start);
  uint64_t size = ctx->module.end > ctx->module.start ? ctx->module.end - ctx->module.start : 0;

  if (size < 4 || memcmp(file, "\x7f" "ELF", 4) != 0)
    {
      *error_text = "no ELF executable";
      return -1;
    }
  if (size >= 20)
    {
      uint16_t machine;
      memcpy(&machine, file + 18, sizeof(machine));
      if (file[4] != 2 || file[5] != 1 || machine != Em_aarch64)
        {
          *error_text = "wrong ELF architecture";
          return -1;
        }
    }
  if (size < sizeof(Elf64_ehdr))
    {
      *error_text = "ELF header runs past the end of the module";
      return -1;
    }

  Elf64_ehdr eh;
  memcpy(&eh, file, sizeof(eh));
  if (entry)
    *entry = eh.e_entry;

  if (eh.e_phnum)
    {
      if (eh.e_phentsize < sizeof(Elf64_phdr))
        {
          *error_text = "program header entry size too small";
          return -1;
        }
      uint64_t table = uint64_t(eh.e_phnum - 1) * eh.e_phentsize + sizeof(Elf64_phdr);
      if (!inside(eh.e_phoff, table, size))
        {
          *error_text = "program header table outside module data";
          return -1;
        }
    }

  // Check every header that the loader acts on before the first callback, so that a bad
  // file has no effects: loadable segments with memory, and the kernel info page and
  // options segments that are looked up. Other headers (notes, a dynamic section, empty
  // loadable segments) are visited but never read through; their sizes do not matter (GNU ld
  // writes a note of a non-allocated section with a file size above its memory size).
  for (unsigned i = 0; i < eh.e_phnum; ++i)
    {
      Elf64_phdr ph;
      memcpy(&ph, file + eh.e_phoff + uint64_t(i) * eh.e_phentsize, sizeof(ph));
      bool const used = (ph.p_type == Pt_load && ph.p_memsz) || ph.p_type == Pt_kip
                        || ph.p_type == Pt_kopts;
      if (!used)
        continue;
      if (ph.p_filesz > ph.p_memsz)
        {
          *error_text = "segment file size exceeds its memory size";
          return -1;
        }
      if (ph.p_filesz && !inside(ph.p_offset, ph.p_filesz, size))
        {
          *error_text = "segment file range outside module data";
          return -1;
        }
      // A loadable segment becomes the region [p_paddr, p_paddr + p_memsz - 1].
      if (ph.p_type == Pt_load && ph.p_memsz && ph.p_memsz - 1 > ~0ULL - ph.p_paddr)
        {
          *error_text = "segment memory range wraps around the end of the address space";
          return -1;
        }
    }

  for (unsigned i = 0; i < eh.e_phnum; ++i)
    {
      Elf64_phdr ph;
      memcpy(&ph, file + eh.e_phoff + uint64_t(i) * eh.e_phentsize, sizeof(ph));
      if (ph.p_type == Pt_null)
        continue;
      int r = callback(ctx, ph.p_offset, ph.p_filesz, ph.p_paddr, ph.p_vaddr, ph.p_memsz,
                       ph.p_align, translate_flags(ph));
      if (r)
        return r;
    }
  return 0;
}

bool in_loaded_kernel(uint64_t addr, uint64_t size)
{
  if (!size || size - 1 > ~0ULL - addr)
    return false;
  Region const range(addr, addr + size - 1);
  for (Region const *r = regions.begin(); r < regions.end(); ++r)
    if (r->type() == Region::Kern && r->contains(range))
      return true;
  return false;
}

Region const *loaded_kernel_at(uint64_t addr)
{
  for (Region const *r = regions.begin(); r < regions.end(); ++r)
    if (r->type() == Region::Kern && r->begin() <= addr && addr <= r->end())
      return r;
  return nullptr;
}

Region *find_conflict(Region const &range)
{
  for (Region *r = regions.begin(); r < regions.end(); ++r)
    {
      if (!r->overlaps(range))
        continue;
      if (r->name() == mod_region_name)
        continue;
      if (r->type() == Region::Boot && r->sub_type() == Region::Sub_boot_overwritable)
        continue;
      return r;
    }
  return nullptr;
}

// --- scan -----------------------------------------------------------------------------------

namespace {

struct Scan_context : Elf_context
{
  uint64_t lowest = ~0ULL;
  uint64_t highest = 0;
  uint64_t max_align = 1;
  bool dynamic = false;
  bool reloc = false;
  Region::Type type = Region::Gap;
  long offset = 0;
};

int gather_segment(Elf_context *c, uint64_t, uint64_t, uint64_t paddr, uint64_t,
                   uint64_t memsz, uint64_t align, uint32_t flags)
{
  Scan_context *ctx = static_cast<Scan_context *>(c);
  if (!memsz)
    return 0;
  if (phdr_kind(flags) == Seg_dynamic)
    ctx->dynamic = true;
  if (!phdr_loadable(flags))
    return 0;

  Region range(paddr, paddr + memsz - 1);
  if (paddr < ctx->lowest)
    ctx->lowest = paddr;
  if (range.end() > ctx->highest)
    ctx->highest = range.end();
  if (align > ctx->max_align)
    ctx->max_align = align;
  if (!ram.contains(range) || find_conflict(range))
    ctx->reloc = true;
  return 0;
}

int reserve_segment(Elf_context *c, uint64_t, uint64_t, uint64_t paddr, uint64_t,
                    uint64_t memsz, uint64_t, uint32_t flags)
{
  Scan_context *ctx = static_cast<Scan_context *>(c);
  if (!memsz || !phdr_loadable(flags))
    return 0;

  uint64_t begin = paddr + ctx->offset;
  Region r(begin, begin + memsz - 1, region_name(ctx->module), ctx->type,
           ctx->type == Region::Root ? Region::Sub_boot_loader : 0, ctx->type != Region::Kern);
  if (Region *e = find_conflict(r))
    {
      regions.overlap_report(r, *e);
    }
  regions.add(r, true);
  return 0;
}

} // namespace

void scan_elf(Module const &module, Region::Type type, long *offset_out, unsigned node,
              unsigned long min_align)
{
  Scan_context ctx;
  ctx.module = module;
  ctx.type = type;
  ctx.reloc = module_wants_reloc(module);

  printf("  Scanning %s\n", region_name(module));

  char const *error;
  if (elf_for_each_phdr(gather_segment, &ctx, &error, nullptr))
    panic("\nCould not gather load section infos (%s)", error);

  ctx.offset = 0;
  if (ctx.reloc && ctx.dynamic && ctx.lowest < ctx.highest)
    {
      // A p_align that is not a power of two is taken as the largest power of two below
      // it: the image moves by a multiple of that, so every segment keeps its address
      // modulo the power of two (a base on a multiple of p_align itself would not).
      uint64_t align = uint64_t(1) << floor_log2(ctx.max_align);
      if (align < min_align)
        align = min_align;
      uint64_t base = ctx.lowest & ~(align - 1);
      uint64_t size = ctx.highest + 1 - base;
      // A span that no RAM region can hold is not searched for (one reaching the top of the
      // address space has no size in 64 bits at all).
      bool fits = false;
      for (Region const *r = ram.begin(); r < ram.end() && !fits; ++r)
        fits = size && r->end() - r->begin() >= size - 1;
      uint64_t a = fits ? find_free_ram(size, 0, ~0ULL, floor_log2(align), node) : 0;
      if (!a)
        panic("Not enough free memory to load binary");
      ctx.offset = static_cast<long>(a - base);
    }
  *offset_out = ctx.offset;

  if (elf_for_each_phdr(reserve_segment, &ctx, &error, nullptr))
    panic("\n\nThis is an invalid binary, fix it (%s).", error);
}

// --- load -----------------------------------------------------------------------------------

namespace {

struct Load_context : Elf_context
{
  long offset = 0;
  uint64_t entry = 0;
  bool entered = false;         // the entry lies in a loaded segment
};

int load_segment(Elf_context *c, uint64_t file_offset, uint64_t filesz, uint64_t paddr,
                 uint64_t, uint64_t memsz, uint64_t, uint32_t flags)
{
  Load_context *ctx = static_cast<Load_context *>(c);
  if (!memsz || !phdr_loadable(flags))
    return 0;

  uint64_t dest = paddr + ctx->offset;
  if (!ram.contains(Region(dest, dest + memsz - 1)))
    {
      puts("To be loaded binary region is out of memory region.");
      printf(" Binary region: %lx - %lx\n", (unsigned long)dest, (unsigned long)(dest + memsz));
      dump_ram(false);
      panic("Binary outside memory");
    }

  memcpy(phys_ptr(dest), phys_ptr(ctx->module.start + file_offset), filesz);
  if (filesz < memsz)
    memset(phys_ptr(dest + filesz), 0, memsz - filesz);

  Region *r = regions.find(Region(dest, dest));
  if (!r)
    {
      printf("could not find %lx\n", (unsigned long)dest);
      regions.dump();
      panic("Oops: region for module not found\n");
    }
  r->name(region_name(ctx->module));
  if (ctx->entry + ctx->offset - dest < memsz)
    ctx->entered = true;
  return 0;
}

} // namespace

void print_first_word(char const *s)
{
  int n = 0;
  while (s[n] && s[n] != ' ')
    ++n;
  if (n > 56)
    {
      s += n - 56;
      n = 56;
    }
  printf("%.*s", n, s);
}

unsigned long load_module(Module const &module, char const *tag, long offset)
{
  printf("  Loading ");
  if (module.name)
    print_first_word(module.name);
  else
    printf("%s", tag);
  if (offset)
    {
      bool const minus = static_cast<unsigned long>(offset) > 0x7ffffffffffffffeUL;
      printf(" (offset %c0x%lx)", minus ? '-' : '+',
             minus ? -static_cast<unsigned long>(offset) : static_cast<unsigned long>(offset));
    }
  printf("\n");

  Load_context ctx;
  ctx.module = module;
  ctx.offset = offset;
  char const *error;
  if (elf_for_each_phdr(load_segment, &ctx, &error, &ctx.entry))
    panic("Can't load module (%s)\n", error);
  uint64_t const entry = ctx.entry + offset;

  // The loader jumps to the kernel's entry; the kernel starts the pager and the root task at
  // theirs, knowing of them only the memory they were loaded into.
  if (!ctx.entered)
    panic("Entry %lx of '%s' lies outside its loaded segments", (unsigned long)entry,
          module.name ? module.name : tag);

  // The file itself is not needed any more.
  unsigned long file_end = page_up(module.end);
  if (!regions.sub(Region(module.start, file_end - 1)))
    regions.sub(Region(module.start, module.end - 1));

  return entry;
}

// --- kernel info page -----------------------------------------------------------------------

namespace {

struct Segment_context : Elf_context
{
  unsigned kind = 0;
  Elf_segment result = { false, 0, 0 };
};

int match_segment(Elf_context *c, uint64_t, uint64_t, uint64_t paddr, uint64_t, uint64_t memsz,
                  uint64_t, uint32_t flags)
{
  Segment_context *ctx = static_cast<Segment_context *>(c);
  if (phdr_kind(flags) != ctx->kind)
    return 0;
  ctx->result = { true, paddr, memsz };
  return 1;
}

} // namespace

Elf_segment find_segment(Module const &kernel, unsigned kind)
{
  Segment_context ctx;
  ctx.module = kernel;
  ctx.kind = kind;
  elf_for_each_phdr(match_segment, &ctx, nullptr, nullptr);
  return ctx.result;
}

zq_kernel_info_t *find_kip(Module const &kernel, long offset, unsigned node)
{
  Elf_segment seg = find_segment(kernel, Seg_kip);
  if (seg.found)
    {
      uint64_t addr = seg.paddr + offset;
      // The KIPs are read here and filled later: the segment must lie in the loaded kernel.
      if (seg.memsz >= sizeof(zq_kernel_info_t) && !in_loaded_kernel(addr, seg.memsz))
        panic("KIP segment [%lx, %lx) lies outside the loaded kernel", (unsigned long)addr,
              (unsigned long)(addr + seg.memsz));
      // KIPs of consecutive nodes follow each other page by page; a page holds one only if
      // a whole KIP structure fits before the segment's end.
      for (uint64_t remaining = seg.memsz; remaining >= sizeof(zq_kernel_info_t);
           remaining -= zq_kernel_info_t::Page_size, addr += zq_kernel_info_t::Page_size)
        {
          if (*phys_ptr<uint8_t const>(addr + offsetof(zq_kip, node)) == node)
            {
              printf("  found node %u kernel info page (via ELF) at %p\n", node,
                     reinterpret_cast<void *>(addr));
              return phys_ptr<zq_kernel_info_t>(addr);
            }
          if (remaining < zq_kernel_info_t::Page_size)
            break;
        }
      return nullptr;
    }

  // Older kernels: search their loaded image for the magic word, page by page.
  for (Region const *r = regions.begin(); r < regions.end(); ++r)
    {
      if (r->type() != Region::Kern)
        continue;
      for (uint64_t p = page_up(r->begin()); p < r->end() && r->end() - p >= 3;
           p += zq_kernel_info_t::Page_size)
        {
          uint32_t word;
          memcpy(&word, phys_ptr(p), sizeof(word));
          if (word == zq_kernel_info_t::Magic)
            {
              printf("  found kernel info page at %lx\n", (unsigned long)p);
              return phys_ptr<zq_kernel_info_t>(p);
            }
        }
    }
  panic("could not find kernel info page, maybe your kernel is too old");
}
