#pragma once
// A UEFI firmware's load of a PE32+ image file: what it refuses, and where it puts each byte.
// The firmware allocates SizeOfImage bytes, copies the headers (SizeOfHeaders) and each
// section's bytes from the file (min(SizeOfRawData, VirtualSize), all of SizeOfRawData when
// VirtualSize is 0) to the section's VirtualAddress, leaves the rest zero and applies the base
// relocations when the image does not lie at its ImageBase. What is refused is what one of the
// boards' firmwares refuses (the project's zynqmp firmware, EDK2, U-Boot; they differ: EDK2
// refuses a truncated file and stripped relocations, which U-Boot starts, and starts an entry
// outside the image, which the zynqmp firmware refuses): an image is predicted to start only
// where every one of them starts it. Base relocations are applied as the stock firmwares apply
// them (the zynqmp test firmware applies none and refuses an image that has any).

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace zq_host {

// Why the firmware does not start the image ("not a PE image: no MZ signature", ...).
struct Pe_refused : std::runtime_error
{
  using std::runtime_error::runtime_error;
};

struct Pe_load
{
  struct Piece
  {
    uint64_t to, from, size;   // image offset, file offset, bytes copied from the file
  };
  uint64_t size_of_image = 0;   // as the header says (the firmware allocates its pages)
  uint64_t entry = 0;           // AddressOfEntryPoint
  uint64_t image_base = 0;
  std::vector<Piece> pieces;    // the headers, then the sections in table order
  bool flat = true;             // every piece lies at its own file offset
  bool relocs_stripped = false;
  uint64_t reloc_rva = 0, reloc_size = 0;   // the base relocation directory (0: none)
  // The loader's data section (".data", else the first writable one with initialised data):
  // its first byte and its end rounded up to SectionAlignment (the loader's link layout puts
  // its image info block at the start and ends its own data there); 0 without one.
  uint64_t data_begin = 0, data_end = 0;
};

// The load of the file of `size` bytes at `file`. Throws Pe_refused.
Pe_load plan_pe_load(uint8_t const *file, uint64_t size);

// The firmware's copy into `image` (SizeOfImage bytes, zero): the pieces from `file`.
void copy_pieces(Pe_load const &load, uint8_t const *file, uint8_t *image);
// The same over `image` that already holds the file's bytes at their offsets (a flat layout's
// pages mapped from the file): clears the bytes of its first `size` that no piece covers.
void clear_uncopied(Pe_load const &load, uint8_t *image, uint64_t size);

// Applies the image's base relocations for its load at physical address `at`; `image` holds
// its SizeOfImage loaded bytes. Throws Pe_refused for what the firmware cannot apply.
void apply_base_relocations(Pe_load const &load, uint8_t *image, uint64_t at);

} // namespace zq_host
