// Self-relocation of the kernel. kernel-reloc.elf is linked outside RAM as a position-
// independent image; the loader places it elsewhere by a fixed offset and applies nothing.
// Its code is PC-relative; the addresses stored in its data (pointers, the C library's
// stream tables) come with R_AARCH64_RELATIVE entries in .rela.dyn, applied here before any
// of them is used. The statically linked kernel.elf has no such entries.

#include <stdint.h>

#pragma GCC visibility push(hidden)

struct rela
{
  uint64_t offset;
  uint64_t info;
  int64_t addend;
};

enum { R_AARCH64_RELATIVE = 1027 };

// linker script: the image's first byte, the link address of that byte (a plain data word
// that no relocation touches), and the bounds of .rela.dyn
extern char __image_start[];
extern uint64_t const __image_link_address;
extern struct rela const __rela_start[], __rela_end[];

// relocation entries of other types than R_AARCH64_RELATIVE (reported by the checks)
unsigned relocations_unsupported;
uint64_t relocation_offset;

void relocate_self(void)
{
  uint64_t offset = (uint64_t)__image_start - __image_link_address;
  unsigned unsupported = 0;
  for (struct rela const *r = __rela_start; r < __rela_end; ++r)
    {
      if ((uint32_t)r->info != R_AARCH64_RELATIVE)
        ++unsupported;
      else
        *(uint64_t *)(r->offset + offset) = (uint64_t)r->addend + offset;
    }
  relocations_unsupported = unsupported;
  relocation_offset = offset;
}

#pragma GCC visibility pop
