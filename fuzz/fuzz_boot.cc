// The whole startup of the loader, as `zqimage check` runs it (tools/host_boot's run_boot, the
// entry code through src/host's run_entry): the firmware's load of a boot image, the board, the
// module directory, the memory lists, the module move, the kernel, pager and root-task loads,
// the KIP, the kernel options, presetting, up to the kernel's entry or the loader's stop. In
// process, no files: the image lies in host memory.
//
// The input is a machine (Machine_bytes bytes: board, exception level, zynqmp RAM size or the
// firmware's memory map) followed by an image file. A structure-aware mutator
// (directory_mutator.h, over the seeds' systems: kernel, pager and root task of the sample
// system and data modules) builds sound images and damages up to a few fields on top: the
// directory's, the ELF headers and program headers of the kernel, pager and root task, the
// loader's command line (its memory options among them), the machine.
//
// The oracle, on every boot that reaches the kernel: every module of the module information
// record lies in the machine's RAM and inside a region of its own (Boot) type, and its size and
// CRC-32 are those of one of the image's modules as packed; the regions are disjoint and those
// that hold something lie inside RAM; the KIP's memory descriptors list each region. On every
// stop: it is a message of the loader's, with no host address in it (a sanitizer report or a
// signal ends the process as a finding by itself). A loader assertion is a finding unless it
// is one listed in docs/robustness.md as reachable from input.

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "boot_modules/format.h"
#include "directory_mutator.h"
#include "boards.h"
#include "host_boot.h"
#include "inspect.h"
#include "pe_load.h"
#include "phys_mem.h"
#include "support.h"

namespace {

using zq_host::Machine;

constexpr size_t Machine_bytes = 4;

// zynqmp DDR sizes (the image lies at 256 MiB: the smaller ones cannot hold it)
uint64_t const ram_sizes[] = { 64ull << 20,   256ull << 20,  300ull << 20,  512ull << 20,
                               1024ull << 20, 1536ull << 20, 2047ull << 20, 2048ull << 20,
                               3072ull << 20, 4096ull << 20 };
char const *const virt_maps[] = { "edk2", "uboot" };

std::vector<std::string> const cmdlines = {
  "bootstrap", "bootstrap -modaddr 0x01100000", "bootstrap -modaddr 0x30000000", "bootstrap -modaddr 0",
  "bootstrap -presetmem=0", "bootstrap -presetmem=0xff -modaddr 0x01100000", "bootstrap -maxmem=300",
  "bootstrap -maxmem=1", "bootstrap -maxmem=64 -presetmem=0", "bootstrap -mem=256M@0x80000000",
  "bootstrap -mem=64M@0x40000000 -presetmem=0", "bootstrap -mem=1M@0", "bootstrap -modaddr 0xffffffffff",
  "bootstrap -wait -verify", "bootstrap -presetmem=0 -modaddr 0x7ff00000" };

bool read_machine(uint8_t const *d, size_t n, Machine *m)
{
  if (n < Machine_bytes)
    return false;
  // the boards of the table that host boots model: bit 0 a board of the firmware's map (bit 2
  // which one) or one that scans its RAM
  std::vector<zq_host::Board_entry const *> scanning, mapped;
  for (zq_host::Board_entry const &b : zq_host::boards())
    if (b.ram == zq_host::Board_entry::Scan)
      scanning.push_back(&b);
    else if (b.ram == zq_host::Board_entry::Map)
      mapped.push_back(&b);
  std::vector<zq_host::Board_entry const *> const &kind = d[0] & 1 ? mapped : scanning;
  m->board = kind[((d[0] >> 2) & 1) % kind.size()];
  m->el = d[0] & 2 ? 2 : 1;
  if (m->board->ram == zq_host::Board_entry::Scan)
    m->ram_size = ram_sizes[d[1] % (sizeof ram_sizes / sizeof *ram_sizes)];
  else
    {
      char const *name = virt_maps[d[1] % 2];
      m->map = zq_host::parse_memory_map(zq_host::named_memory_map(name), name);
      m->have_map = true;
    }
  return true;
}

bool inside(uint64_t b, uint64_t e, std::vector<zq_host::Region_info> const &list, char const *type = nullptr)
{
  for (zq_host::Region_info const &r : list)
    if ((!type || r.type == type) && r.begin <= b && e <= r.end)
      return true;
  return false;
}

// An address of the host written in a message: a number of nine hexadecimal digits or more that
// lies in one of the process's smaller mappings (/proc/self/maps, below 4 GiB each: its
// libraries, heap, stack). Left out are the huge ones, the machine's memory (its whole 40-bit
// address space reserved) and the sanitizers' shadow: a wrapped sum that the loader prints (a
// damaged offset added to a record's address, often a value libFuzzer saw compared) lands there
// too often to tell it from a leaked pointer.
bool has_host_address(std::string const &s)
{
  static std::regex const hex("[0-9a-fA-F]{9,16}");
  std::vector<uint64_t> numbers;
  for (std::sregex_iterator i(s.begin(), s.end(), hex), e; i != e; ++i)
    numbers.push_back(std::stoull(i->str(), nullptr, 16));
  if (numbers.empty())
    return false;
  FILE *maps = std::fopen("/proc/self/maps", "r");
  if (!maps)
    return false;
  bool found = false;
  unsigned long long b, e;
  char line[512];
  while (!found && std::fgets(line, sizeof line, maps))
    if (std::sscanf(line, "%llx-%llx", &b, &e) == 2 && e - b < (1ull << 32))
      for (uint64_t n : numbers)
        found |= b <= n && n < e;
  std::fclose(maps);
  return found;
}

// The loader assertions that input reaches (docs/robustness.md says why each stays).
char const *const expected_assertions[] = { "(unsigned long)md - (unsigned long)zqi >= sizeof(*zqi)",
                                            "mbi->mods_count <= 128", "(header & 7ul) == 0", "mod_count >= 1" };

void oracle(zq_host::Boot_outcome const &o, zqimage::Bytes const &image)
{
  if (!o.reached_kernel)
    {
      fuzz_check_msg(!o.stop.empty(), "a stop without the loader's message");
      fuzz_check_msg(o.stop.find("the loader stopped without a message") == std::string::npos, o.stop.c_str());
      fuzz_check_msg(o.stop.find("where the machine has no memory") == std::string::npos, o.stop.c_str());
      fuzz_check_msg(!has_host_address(o.stop), o.stop.c_str());
      if (o.stop.find("Assertion `") != std::string::npos)
        {
          bool listed = false;
          for (char const *e : expected_assertions)
            listed |= o.stop.find(e) != std::string::npos;
          fuzz_check_msg(listed, o.stop.c_str());
        }
      return;
    }
  fuzz_check(o.have_kip);
  fuzz_check(o.have_mbi);

  // the modules as packed (as the loader found them in the loaded image, before the move)
  std::multiset<std::pair<uint64_t, uint32_t>> const packed(o.packed.begin(), o.packed.end());
  // (presetting fills the kernel's, pager's and root task's files: free memory once loaded)
  bool const preset = o.console.find("\nPresetting memory") != std::string::npos;
  for (zq_host::Mbi_module const &m : o.modules)
    {
      char why[160];
      std::snprintf(why, sizeof why, "module %u (kind %u) [%#llx, %#llx)", m.index, unsigned(m.flags & 7),
                    (unsigned long long)m.begin, (unsigned long long)m.end);
      fuzz_check_msg(m.begin <= m.end, why);
      if (m.begin == m.end)
        continue;
      fuzz_check_msg(inside(m.begin, m.end - 1, o.ram), why);
      bool const program = (m.flags & 7) >= 1 && (m.flags & 7) <= 3;
      if (!program)
        fuzz_check_msg(inside(m.begin, m.end - 1, o.regions, "Root"), why);
      fuzz_check_msg(m.have_crc, why);
      if (!program || !preset)
        fuzz_check_msg(packed.count({ m.end - m.begin, m.crc32 }), why);
    }

  // the regions disjoint, those that hold something inside RAM, each a KIP descriptor's
  std::vector<zq_host::Region_info> r = o.regions;
  std::sort(r.begin(), r.end(), [](auto const &x, auto const &y) { return x.begin < y.begin; });
  for (size_t i = 0; i < r.size(); ++i)
    {
      std::string const why = "region '" + r[i].name + "' (" + r[i].type + ")";
      fuzz_check_msg(r[i].begin <= r[i].end, why.c_str());
      fuzz_check_msg(i == 0 || r[i - 1].end < r[i].begin, why.c_str());
      if (r[i].type == "Kern" || r[i].type == "Mempgr" || r[i].type == "Root")
        fuzz_check_msg(inside(r[i].begin, r[i].end, o.ram), why.c_str());
      // (the loader's own memory is none of the kernel's: no descriptor)
      bool described = r[i].type == "Boot" || r[i].type == "Ram" || r[i].type == "Gap";
      for (zq_host::Kip_descriptor const &d : o.descriptors)
        described |= d.type != 1 && d.begin <= (r[i].begin & ~0x3ffull) && std::max(r[i].begin, r[i].end - 1) <= d.end;
      fuzz_check_msg(described, why.c_str());
    }
}


// The kernel's, pager's and root task's segments loaded byte for byte from their files as packed
// and zero-filled behind, at the offset the loader names in its "Loading" line; read while the
// machine's memory is there. Left out: what the loader writes into the loaded kernel (the KIP's
// page, the kernel options record), modules of a name that several carry or with attributes
// (a "reloc" module is relocated in place), files whose segments overlap each other.
void check_loads(zq_host::Boot_outcome const &o, zqimage::Bytes const &image)
{
  if (!o.reached_kernel)
    return;
  zqimage::Image_view const v = zqimage::inspect_image(image);
  static std::regex const load("  Loading (\\S+)(?: \\(offset ([+-])0x([0-9a-f]+)\\))?\n");
  for (std::sregex_iterator i(o.console.begin(), o.console.end(), load), e; i != e; ++i)
    {
      std::string const name = (*i)[1];
      uint64_t offset = (*i)[2].matched ? std::stoull((*i)[3], nullptr, 16) : 0;
      if ((*i)[2] == "-")
        offset = -offset;
      zqimage::Module_view const *mod = nullptr;
      unsigned n = 0;
      for (zqimage::Module_view const &mv : v.modules)
        if (mv.kind >= 1 && mv.kind <= 3 && mv.name && mv.name->substr(0, mv.name->find(' ')) == name)
          mod = &mv, ++n;
      if (n != 1 || !mod->data_in_file || (mod->attrs && !mod->attrs->empty()) || mod->size < 64)
        continue;
      uint8_t const *f = &image[mod->start];
      uint64_t const size = mod->size, phoff = zqimage::get64(f + 32);
      unsigned const phnum = zqimage::get16(f + 56), phentsize = zqimage::get16(f + 54);
      if (phentsize != 56 || phoff > size || uint64_t(phnum) * 56 > size - phoff)
        continue;
      struct Seg
      {
        uint64_t off, filesz, paddr, memsz;
      };
      std::vector<Seg> segs;
      for (unsigned k = 0; k < phnum; ++k)
        {
          uint8_t const *ph = f + phoff + 56 * k;
          if (zqimage::get32(ph) == 1 && zqimage::get64(ph + 40))
            segs.push_back({ zqimage::get64(ph + 8), zqimage::get64(ph + 32), zqimage::get64(ph + 24),
                             zqimage::get64(ph + 40) });
        }
      bool apart = true;
      for (Seg const &a : segs)
        for (Seg const &b : segs)
          if (&a != &b && a.paddr < b.paddr + b.memsz && b.paddr < a.paddr + a.memsz)
            apart = false;
      if (!apart)
        continue;
      for (Seg const &sg : segs)
        {
          if (sg.filesz > sg.memsz || sg.off > size || sg.filesz > size - sg.off || sg.memsz > (64u << 20))
            continue;
          uint64_t const at = sg.paddr + offset;
          for (uint64_t b = 0; b < sg.memsz; ++b)
            {
              uint64_t const a = at + b;
              if ((o.have_kip && (a & ~0xfffull) == (o.kip_addr & ~0xfffull))
                  || (o.have_options && a - o.options_addr < 192))
                continue;
              uint8_t const want = b < sg.filesz ? f[sg.off + b] : 0;
              if (*phys_ptr<uint8_t const>(a) != want)
                {
                  char why[200];
                  std::snprintf(why, sizeof why, "'%s': byte %#llx of the segment at %#llx (file offset %#llx) differs",
                                name.c_str(), (unsigned long long)b, (unsigned long long)at,
                                (unsigned long long)sg.off);
                  zq_fuzz::finding("loaded byte for byte", __FILE__, __LINE__, why);
                }
            }
        }
    }
}

}

extern "C" size_t LLVMFuzzerMutate(uint8_t *data, size_t size, size_t max_size);

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t *data, size_t size, size_t max_size, unsigned int seed)
{
  std::minstd_rand rng(seed);
  uint8_t machine[Machine_bytes] = { 0, 7, 0, 0 };
  if (size >= Machine_bytes)
    std::memcpy(machine, data, Machine_bytes);
  if (rng() % 4 == 0)
    machine[rng() % 2] = uint8_t(rng());
  zqimage::Bytes image(data + std::min(size, Machine_bytes), data + size), out;
  zq_fuzz::Directory_mutator dm(unsigned(rng()), cmdlines);
  if (max_size <= Machine_bytes || !dm.mutate(image, max_size - Machine_bytes, &out))
    {
      std::memcpy(data, machine, std::min(size, Machine_bytes));
      if (size <= Machine_bytes)
        return size;
      return Machine_bytes + LLVMFuzzerMutate(data + Machine_bytes, size - Machine_bytes, max_size - Machine_bytes);
    }
  // the loader's own extent behind its info block, as its link layout puts it
  zqimage::put64(&out[0x200 + sizeof(Image_info)], 0x400);
  // up to a few fields of the kernel's, pager's or root task's ELF headers
  zqimage::Image_view const v = zqimage::inspect_image(out);
  for (unsigned n = rng() % 3 == 0 ? 1 + rng() % 3 : 0; n-- > 0 && !v.modules.empty();)
    {
      zqimage::Module_view const &mv = v.modules[rng() % v.modules.size()];
      if (!mv.data_in_file || mv.size < 64 || mv.kind < 1 || mv.kind > 3)
        continue;
      uint8_t *e = &out[mv.start];
      uint64_t const phoff = zqimage::get64(e + 32), phnum = zqimage::get16(e + 56);
      static uint64_t const values[] = { 0, 1, 0xfff, 0x1000, 0x200000, 0x7fffffff, 0x80000000, 0xffffffff,
                                         0x100000000, 0x10000000000, ~0ull, ~0ull - 0xfff };
      uint64_t const val = rng() % 2 ? values[rng() % (sizeof values / sizeof *values)] : rng() % 0x100000;
      if (rng() % 4 == 0 || !phnum || phoff > mv.size || phnum * 56 > mv.size - phoff)
        {
          static unsigned const at[] = { 24, 32, 54, 56 };   // entry, phoff, phentsize, phnum
          unsigned const a = at[rng() % 4];
          if (a >= 54)
            zqimage::put16(e + a, uint16_t(a == 56 && rng() % 2 ? phnum + 1 : val));
          else
            zqimage::put64(e + a, val);
        }
      else
        {
          uint8_t *ph = e + phoff + 56 * (rng() % phnum);
          static unsigned const at[] = { 0, 8, 16, 24, 32, 40, 48 };
          unsigned const a = at[rng() % 7];
          if (a == 0)
            zqimage::put32(ph, rng() % 2 ? 1 : 0x10 + rng() % 2);
          else if (rng() % 2 && a >= 32)
            zqimage::put64(ph + a, zqimage::get64(ph + a) + (rng() % 2 ? 1 : -1ull));
          else
            zqimage::put64(ph + a, val);
        }
    }
  if (out.size() + Machine_bytes > max_size)
    return LLVMFuzzerMutate(data, size, max_size);
  std::memcpy(data, machine, Machine_bytes);
  std::memcpy(data + Machine_bytes, out.data(), out.size());
  return Machine_bytes + out.size();
}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const *data, size_t size)
{
  Machine m;
  m.module_crcs = true;
  if (!read_machine(data, size, &m) || size > Machine_bytes + (64u << 20))
    return -1;
  zqimage::Bytes const image(data + Machine_bytes, data + size);
  zq_host::Boot_image const file{ image.data(), image.size(), -1 };
  m.after_boot = [&image](zq_host::Boot_outcome const &o) { check_loads(o, image); };
  try
    {
      zq_host::Boot_outcome const o = zq_host::run_boot(file, m);
      fuzz_check_msg(!o.after_boot_faulted, "a loaded segment lies where the machine has no memory");
      oracle(o, image);
    }
  catch (zq_host::Pe_refused const &)
    {
    }
  catch (zq_host::Setup_error const &)
    {
    }
  return 0;
}
