#pragma once
// ELF images of the kernel, the pager and the root tasks: program-header walk, scan and
// reservation, loading, and the search for the kernel info page.

#include <stdint.h>

#include "boot_modules.h"
#include "region.h"
#include "zq/boot.h"

struct zq_kernel_info_t;

// Segment flags as handed to the program-header callbacks.
enum Phdr_flags : uint32_t
{
  Phdr_read = 1u << 0,
  Phdr_write = 1u << 1,
  Phdr_exec = 1u << 2,
  Phdr_load = 0x300,           // loadable segment (p_type 1)
  Phdr_kind_shift = 16,        // bits 16-23: the segment kind code
  Phdr_kind_mask = 0xffu << 16,
};

// Segment kind codes (bits 16-23 of the flags).
enum Segment_kind : unsigned
{
  Seg_dynamic = 0x01,                         // p_type 2
  Seg_kip = ZQ_PT_KIP,                        // p_type 0x10: the kernel info page(s)
  Seg_kernel_options = ZQ_PT_KERNEL_OPTIONS,  // p_type 0x11: the kernel options records
};

inline unsigned phdr_kind(uint32_t phdr_flags) { return (phdr_flags >> Phdr_kind_shift) & 0xff; }
inline bool phdr_loadable(uint32_t phdr_flags) { return (phdr_flags & Phdr_load) == Phdr_load; }

// The context every walk hands to its callback: the module whose ELF file is walked, followed
// by the caller's own fields (callers derive from it).
struct Elf_context
{
  Module module;
};

// A nonzero result stops the walk and becomes the walk's result.
typedef int (*Elf_phdr_callback)(Elf_context *ctx, uint64_t offset, uint64_t filesz,
                                 uint64_t paddr, uint64_t vaddr, uint64_t memsz,
                                 uint64_t align, uint32_t phdr_flags);

// Visits every program header of the ELF file in ctx->module (type 0 skipped). Returns 0
// when all were visited, -1 for a rejected file (error_text says why), else the callback's
// result. error_text is set to "" on every other path; entry (may be null) gets e_entry.
int elf_for_each_phdr(Elf_phdr_callback callback, Elf_context *ctx, char const **error_text,
                      uint64_t *entry);

// Whether [addr, addr + size) lies inside one region of the loaded kernel (type Kern) of
// `regions`; false for an empty or wrapping range.
bool in_loaded_kernel(uint64_t addr, uint64_t size);
// The region of the loaded kernel (type Kern) of `regions` that holds the byte addr, or null.
Region const *loaded_kernel_at(uint64_t addr);

// The first entry of `regions` that the range collides with: modules (which move away before
// loading) and Boot regions of sub-type Region::Sub_boot_overwritable do not count. Null when there is none.
Region *find_conflict(Region const &range);

// A relocated kernel moves by a multiple of 2 MiB, the AArch64 block of a level-2 translation
// entry with 4 KiB pages: a kernel that maps itself with such blocks keeps its offset in them.
inline constexpr unsigned long Kernel_align = 0x200000;

// Decides where the image is loaded (offset_out: distance from its link addresses) and
// reserves its memory in `regions` as regions of the given type.
void scan_elf(Module const &module, Region::Type type, long *offset_out, unsigned node,
              unsigned long min_align);

// Prints the first word of a module name or command line (up to a blank or NUL), at most its
// last 56 characters: the name in "  Loading " and "  Starting kernel ".
void print_first_word(char const *s);

// Copies the segments into place, clears the rest, releases the module's file from
// `regions`; returns the entry address (relocated). An entry in none of the loaded segments
// stops the boot.
unsigned long load_module(Module const &module, char const *tag, long offset);

// The first segment of a kind (program-header order).
struct Elf_segment
{
  bool found;
  uint64_t paddr;
  uint64_t memsz;
};
Elf_segment find_segment(Module const &kernel, unsigned kind);

// The node's kernel info page inside the loaded kernel; 0 when the KIP segment holds none
// for that node.
zq_kernel_info_t *find_kip(Module const &kernel, long offset, unsigned node);
