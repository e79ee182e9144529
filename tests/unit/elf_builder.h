#pragma once
// Small AArch64 ELF files for the ELF, KIP and kernel options tests, written byte by byte
// as a linker lays them out: the file header, the program-header table, the segment data.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "boot_modules.h"
#include "harness.h"
#include "phys_mem.h"

namespace elf_test {

using Bytes = std::vector<uint8_t>;

// Test memory of these tests: 256 MiB at 0x40000000.
constexpr uint64_t Mem_base = 0x40000000;
constexpr uint64_t Mem_size = 0x10000000;

enum : uint32_t
{
  Pt_load = 1, Pt_dynamic = 2, Pt_note = 4, Pt_kip = 0x10, Pt_kopts = 0x11,
  Pt_gnu_stack = 0x6474e551,
  Pf_x = 1, Pf_w = 2, Pf_r = 4,
};

struct Phdr
{
  uint32_t type = Pt_load;
  uint32_t flags = Pf_r;
  uint64_t offset = 0;
  uint64_t vaddr = 0;
  uint64_t paddr = 0;
  uint64_t filesz = 0;
  uint64_t memsz = 0;
  uint64_t align = 0x1000;
};

template <typename T> void put(Bytes &b, uint64_t at, T v)
{
  if (b.size() < at + sizeof(T))
    b.resize(at + sizeof(T));
  memcpy(b.data() + at, &v, sizeof(T));
}

struct Elf_builder
{
  uint8_t ei_class = 2, ei_data = 1;
  uint16_t e_type = 2, e_machine = 183;
  uint64_t e_entry = 0;
  uint64_t e_phoff = 64;
  uint16_t e_phentsize = 56;
  int e_phnum = -1;                 // -1: the number of phdrs
  std::vector<Phdr> phdrs;
  std::vector<std::pair<uint64_t, Bytes>> data;   // file contents at offsets

  Bytes build() const
  {
    Bytes b(64, 0);
    b[0] = 0x7f; b[1] = 'E'; b[2] = 'L'; b[3] = 'F';
    b[4] = ei_class; b[5] = ei_data; b[6] = 1;
    put<uint16_t>(b, 16, e_type);
    put<uint16_t>(b, 18, e_machine);
    put<uint32_t>(b, 20, 1);
    put<uint64_t>(b, 24, e_entry);
    put<uint64_t>(b, 32, e_phoff);
    put<uint16_t>(b, 52, 64);
    put<uint16_t>(b, 54, e_phentsize);
    put<uint16_t>(b, 56, static_cast<uint16_t>(e_phnum < 0 ? phdrs.size() : e_phnum));
    for (size_t i = 0; i < phdrs.size(); ++i)
      {
        Phdr const &p = phdrs[i];
        uint64_t at = e_phoff + i * e_phentsize;
        put<uint32_t>(b, at, p.type);
        put<uint32_t>(b, at + 4, p.flags);
        put<uint64_t>(b, at + 8, p.offset);
        put<uint64_t>(b, at + 16, p.vaddr);
        put<uint64_t>(b, at + 24, p.paddr);
        put<uint64_t>(b, at + 32, p.filesz);
        put<uint64_t>(b, at + 40, p.memsz);
        put<uint64_t>(b, at + 48, p.align);
      }
    for (auto const &[at, bytes] : data)
      {
        if (b.size() < at + bytes.size())
          b.resize(at + bytes.size());
        memcpy(b.data() + at, bytes.data(), bytes.size());
      }
    return b;
  }
};

// n bytes of a pattern that differs with the seed.
inline Bytes pattern(size_t n, unsigned seed)
{
  Bytes b(n);
  for (size_t i = 0; i < n; ++i)
    b[i] = static_cast<uint8_t>(i * 13 + seed * 31 + (i >> 8) + 1);
  return b;
}

// Places a file at addr (inside mapped test memory) and describes it as a module.
inline Module place(Bytes const &file, uint64_t addr, char const *name,
                    unsigned char const *attrs = nullptr)
{
  memcpy(phys_ptr(addr), file.data(), file.size());
  return Module{ addr, addr + file.size(), name, attrs };
}

// An attribute list of one-byte-length records; returns the byte behind "ATTR".
struct Attr_list
{
  Bytes bytes;
  explicit Attr_list(std::vector<std::pair<std::string, std::string>> const &records)
  {
    bytes = { 'A', 'T', 'T', 'R' };
    for (auto const &[k, v] : records)
      {
        bytes.push_back(0x80);
        bytes.push_back(static_cast<uint8_t>(k.size()));
        bytes.push_back(static_cast<uint8_t>(v.size()));
        bytes.insert(bytes.end(), k.begin(), k.end());
        bytes.insert(bytes.end(), v.begin(), v.end());
      }
    bytes.push_back(0);
  }
  unsigned char const *attrs() const { return bytes.data() + 4; }
};

// The reboot prompt that follows every fatal message.
inline std::string const Prompt = "\n\x1b[1mKey press reboots...\x1b[m\nRebooting.\n\n";

} // namespace elf_test
