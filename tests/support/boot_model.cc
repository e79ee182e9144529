/*
 * Works out what a boot should print and where everything should end up in RAM, from the image's
 * contents and the setup alone, without running the loader. The constructor reads the options and
 * then walks through the boot in the loader's order, adding expected console text while it keeps
 * the list of occupied regions current. That order carries the result: scan() reserves places for
 * the ELF modules, move_modules() looks for room in what is left, and load() gives the slots of
 * loaded modules back. A modelled stop returns early with the text up to that point, and handoff()
 * has lines to offer only after a boot that reached the kernel.
 */
#include "boot_model.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "zqimage/md5.h"

namespace zq_test {

// Stands in the transcript for the loader's build line, whose number, date and compiler the model
// cannot know; real output has to be brought to this form before the two are compared.
std::string const Model_build_line = "  Build: #<number> <date>, <compiler>";

namespace {

constexpr uint64_t Page = 4096;
// Ends the transcript of the three stops that boot() models: a wrong digest, no kernel module and
// a kernel that needs EL2.
std::string const Reboot_prompt = "\n\x1b[1mKey press reboots...\x1b[m\nRebooting.\n\n";

// Uses division, so a need not be a power of two. 0x1001 rounded to 0x1000 gives 0x2000, and a
// multiple stays as it is.
uint64_t round_up(uint64_t v, uint64_t a) { return (v + a - 1) / a * a; }

// The end is the last byte, not one past it, as in all region entries here: 0x1000 to 0x1fff has
// the size 0x1000.
std::string range(uint64_t b, uint64_t e)
{
  return strf("  [%9llx, %9llx] {%9llx}", static_cast<unsigned long long>(b),
              static_cast<unsigned long long>(e), static_cast<unsigned long long>(e - b + 1));
}

// A name as the loader prints it in "Loading" and "Starting" lines: the first word, at most its
// last 56 characters.
std::string first_word(std::string s)
{
  // Without a space find() returns npos, and substr() keeps the whole string.
  s = s.substr(0, s.find(' '));
  if (s.size() > 56)
    s.erase(0, s.size() - 56);
  return s;
}

// A number as the loader's option readers take it (C prefixes) with an optional K, M or G.
bool parse_size(char const *s, uint64_t *v, char const **end)
{
  char *e;
  *v = std::strtoull(s, &e, 0);
  // strtoull leaves the end pointer at the start when it found no number.
  if (e == s)
    return false;
  // The suffix is a shift, so 64M gives 64 << 20 = 0x4000000. Any other character is left in place
  // for the caller, which looks for the '@' there.
  switch (*e)
    {
    case 'K': case 'k': *v <<= 10; ++e; break;
    case 'M': case 'm': *v <<= 20; ++e; break;
    case 'G': case 'g': *v <<= 30; ++e; break;
    }
  *end = e;
  return true;
}

bool kip_wants_el2(Elf_facts const &k)
{
  // boot() finds the KIP through this same segment type, so the features are searched in the KIP's
  // segment only.
  Elf_segment const *s = k.find(0x10);
  if (!s)
    return false;
  // The NULs on both sides make this match a whole feature string and not a part of a longer one.
  static char const feature[] = "\0arm:hyp";   // with the NUL behind it
  auto const b = k.file.begin() + static_cast<long>(s->offset);
  return std::search(b, b + static_cast<long>(s->filesz), feature, feature + sizeof(feature))
         != b + static_cast<long>(s->filesz);
}

} // namespace

std::string region_line(Region_entry const &r)
{
  // Indexed by the region's type, so the order must follow the enumeration. Each name is padded to
  // six characters to keep the columns aligned.
  static char const *const type_names[] = { "Gap   ", "Kern  ", "Mempgr", "Boot  ",
                                            "Root  ", "Arch  ", "Ram   ", "Info  " };
  std::string name = r.name;
  // A name with a leading dot loses only the dot, so .ram prints as ram; other names are shortened
  // as in the "Loading" lines.
  if (!name.empty() && name[0] == '.')
    name.erase(0, 1);
  else
    name = first_word(name);
  return "  " + range(r.begin, r.end) + " " + type_names[r.type] + " " + name + "\n";
}

Region_entry Boot_model::bootstrap() const
{
  // boot() enters this region at the start and cuts it out before the final report. Both uses need
  // the same bounds, which is why they come from one place.
  return { setup.image_addr, setup.image_addr + img.loader_data_end - 1, ".bootstrap",
           Region::Boot, 0, false };
}

void Boot_model::read_options()
{
  std::string const &c = img.cmdline;
  // Finds an option only at the start of the command line or behind a space, so the same text
  // inside another word does not count. What follows the name is not checked.
  auto option = [&](char const *name, size_t from = 0) {
    for (size_t at = c.find(name, from); at != std::string::npos; at = c.find(name, at + 1))
      if (at == 0 || c[at - 1] == ' ')
        return at;
    return std::string::npos;
  };
  auto word_at = [&](size_t at) {
    size_t const e = c.find(' ', at);
    std::string const w = c.substr(at, e == std::string::npos ? e : e - at);
    return w;
  };
  noserial = option("-noserial") != std::string::npos;
  wait = option("-wait") != std::string::npos;
  verify = option("-verify") != std::string::npos;
  // 11 is the length of the option's name with its equals sign. Base 0 accepts decimal and 0x
  // forms, and the mask keeps one byte, so 0x1ff presets 0xff; a negative preset means that the
  // option is absent.
  if (size_t at = option("-presetmem="); at != std::string::npos)
    preset = static_cast<int>(std::strtoul(c.c_str() + at + 11, nullptr, 0) & 0xff);
  if (size_t at = option("-maxmem="); at != std::string::npos)
    maxmem = std::atoi(c.c_str() + at + 8);
  // This name has no equals sign: the number follows at once or after a space, which strtoull
  // skips.
  if (size_t at = option("-modaddr"); at != std::string::npos)
    mod_addr = std::strtoull(c.c_str() + at + 8, nullptr, 0);
  // Every "-mem=" on the line counts, whereas the other options take their first occurrence.
  for (size_t at = option("-mem="); at != std::string::npos; at = option("-mem=", at + 1))
    {
      std::string const w = word_at(at + 5);
      char const *e;
      uint64_t size, addr;
      // The form is size@address: 1G@0x40000000 gives 0x40000000 bytes at 0x40000000. A word that
      // lacks either number or the '@' is ignored.
      if (parse_size(w.c_str(), &size, &e) && *e == '@' && parse_size(e + 1, &addr, &e))
        mem_options.push_back({ addr, size });
    }
}

// A RAM region given to the RAM list, with the messages of the "-maxmem=" limit.
void Boot_model::add_ram(uint64_t b, uint64_t e)
{
  // A negative maxmem means no limit.
  if (maxmem >= 0)
    {
      uint64_t const limit = uint64_t(maxmem) << 20;
      if (ram_total >= limit)
        {
          t += strf("  Dropping 'RAM' region %s due to %d MB size limit\n", range(b, e).c_str(),
                    maxmem);
          return;
        }
      if (limit < ram_total + e - b + 1)
        {
          // The last byte that still fits under the limit. With a limit of 1 GiB, 768 MiB already
          // listed and a region at 0x80000000, n is 0x8fffffff, which leaves 256 MiB of the
          // region.
          uint64_t const n = b + limit - ram_total - 1;
          t += strf("  Limiting 'RAM' region %s to %s due to %d MB size limit\n",
                    range(b, e).c_str(), range(b, n).c_str(), maxmem);
          e = n;
        }
    }
  ram.push_back({ b, e, ".ram", Region::Ram, 0, false });
  ram_total += e - b + 1;
}

// The lowest free block of size bytes, aligned to 2^align_bits, at or above min; 0 for none.
uint64_t Boot_model::find_free_ram(uint64_t size, uint64_t min, unsigned align_bits) const
{
  uint64_t const step = uint64_t(1) << align_bits;
  // Starting above 0 keeps address 0 from being returned as a block, since 0 tells the callers
  // that nothing was found.
  uint64_t lo = std::max<uint64_t>(min, 8);
  // Regions are tried in list order and lo only rises, so the result is the lowest block only if
  // the RAM list ascends.
  for (Region_entry const &r : ram)
    {
      if (lo >= r.end)
        continue;
      lo = std::max(lo, r.begin);
      for (uint64_t c = lo;;)
        {
          uint64_t const b = round_up(c, step), e = b + size - 1;
          if (e > r.end)
            break;
          auto hit = std::find_if(occupied.begin(), occupied.end(), [&](Region_entry const &o) {
            return o.end >= b && e >= o.begin;
          });
          if (hit == occupied.end())
            return b;
          // Continues behind the region that was hit, and the next turn aligns again. Looking for
          // 0x100000 bytes in 2 MiB steps with 0x200000 to 0x2fffff occupied, c becomes 0x300000
          // and the block lands at 0x400000. c grows with each turn, so the loop ends at the end
          // of the RAM region at the latest.
          c = hit->end + 1;
        }
    }
  return 0;
}

bool Boot_model::in_ram(uint64_t b, uint64_t e) const
{
  // One RAM region has to hold the whole range; two adjoining regions are not joined.
  return std::any_of(ram.begin(), ram.end(),
                     [&](Region_entry const &r) { return r.begin <= b && r.end >= e; });
}

// Whether [b, e] overlaps an occupied region other than a stored module.
bool Boot_model::conflict(uint64_t b, uint64_t e) const
{
  // Stored modules may be in the way here, because move_modules() takes them from their old places
  // before load() puts segments there. find_free_ram() does avoid them.
  return std::any_of(occupied.begin(), occupied.end(), [&](Region_entry const &o) {
    return o.name != ".Module" && o.end >= b && e >= o.begin;
  });
}

// Cuts [b, e] out of the region that contains it; false when none does.
bool Boot_model::carve(uint64_t b, uint64_t e)
{
  for (size_t i = 0; i < occupied.size(); ++i)
    {
      // Only a region that holds the whole range is cut; one that merely overlaps it is passed
      // over.
      Region_entry &o = occupied[i];
      if (!(o.begin <= b && o.end >= e))
        continue;
      if (o.begin == b && o.end == e)
        occupied.erase(occupied.begin() + static_cast<long>(i));
      else if (o.begin == b)
        o.begin = e + 1;
      else if (o.end == e)
        o.end = b - 1;
      else
        {
          // The range lies strictly inside, so the region splits in two: 0x2000 to 0x2fff out of
          // 0x1000 to 0x3fff leaves 0x1000 to 0x1fff and 0x3000 to 0x3fff. The push_back has to
          // come last, since it can reallocate the vector and leave o dangling.
          Region_entry tail = o;
          tail.begin = e + 1;
          o.end = b - 1;
          occupied.push_back(tail);
        }
      return true;
    }
  return false;
}

// Scanning an ELF module: it stays at its link address when that is free RAM, else (with a
// dynamic section) it goes to the lowest free block aligned to its largest p_align (for the
// kernel at least 2 MiB); its segments are occupied.
void Boot_model::scan(int i, Region::Type type, unsigned sub_type, bool map, uint64_t min_align)
{
  Image_module const &m = img.modules[i];
  t += "  Scanning " + m.name + "\n";
  Elf_facts const e = parse_elf(m.data, m.name);
  // These start values let the first loadable segment set both bounds.
  uint64_t lo = ~0ull, hi = 0, align = 1;
  bool dynamic = false, move = false;
  // Type 1 is a loadable segment and type 2 the dynamic section, which marks an image that can run
  // at another address. Segments without memory count for neither.
  for (Elf_segment const &s : e.segments)
    if (s.type == 2 && s.memsz)
      dynamic = true;
    else if (s.type == 1 && s.memsz)
      {
        lo = std::min(lo, s.paddr);
        hi = std::max(hi, s.paddr + s.memsz - 1);
        align = std::max(align, s.align);
        // One segment outside free RAM is enough to move the whole module, because all segments
        // shift by the same offset.
        move |= !in_ram(s.paddr, s.paddr + s.memsz - 1) || conflict(s.paddr, s.paddr + s.memsz - 1);
      }
  long off = 0;
  // A module without a dynamic section keeps its link address, and a conflict there makes the last
  // loop throw.
  if (move && dynamic && lo < hi)
    {
      // Only the kernel is scanned with a nonzero min_align, so the other modules keep the
      // alignment of their own segments.
      if (align < min_align)
        align = 0x200000;
      unsigned bits = 0;   // the largest power of two not above the alignment
      // An alignment of 0x10000 gives 16 bits, and so does 0x18000, which is not a power of two.
      while ((uint64_t(2) << bits) <= align)
        ++bits;
      // Rounding the base down by the same alignment makes the offset a multiple of it, so each
      // segment keeps its position within an aligned block. A kernel linked at 0x40080000 with 2
      // MiB alignment has the base 0x40000000; placed at 0x200000 it gets the offset -0x3fe00000.
      uint64_t const base = lo >> bits << bits;
      uint64_t const a = find_free_ram(hi + 1 - base, 0, bits);
      if (!a)
        throw std::runtime_error("model: no room to place " + m.name);
      off = static_cast<long>(a - base);
    }
  // Kept for load() and for the KIP and options addresses, which shift with the module.
  offset[i] = off;
  // Each segment is entered as soon as it has passed, so the next one is also tested against those
  // before it.
  for (Elf_segment const &s : e.segments)
    if (s.type == 1 && s.memsz)
      {
        if (conflict(s.paddr + off, s.paddr + off + s.memsz - 1))
          throw std::runtime_error("model: " + m.name + " collides");
        occupied.push_back({ s.paddr + off, s.paddr + off + s.memsz - 1, m.name, type, sub_type,
                             map });
      }
  (i == kernel ? kernel_elf : i == mempgr ? mempgr_elf : roottask_elf) = e;
}

// The module information record's block, then the modules packed into one area behind the
// module address (in the order of their places in the image), moved without overwriting one
// another.
void Boot_model::move_modules()
{
  size_t const n = img.modules.size();
  // A header of 48 bytes, 32 bytes for each module, and the command lines with their NULs, each
  // rounded up to 8. Two modules with command lines of 5 and 8 characters need 48 + 64 + 8 + 16 =
  // 136 bytes, hence one page.
  uint64_t size = 48 + 32 * n;
  for (Image_module const &m : img.modules)
    size += round_up(m.cmdline.size() + 1, 8);
  size = round_up(size, Page);
  // The stored modules are still in the list at this point, so the record cannot land on data that
  // has yet to be moved.
  mbi = find_free_ram(size, 0, 12);
  if (!mbi)
    throw std::runtime_error("model: no room for the module record");
  occupied.push_back({ mbi, mbi + size - 1, ".mbi_rt", Region::Root, 7, false });
  // From here on the old places count as free, and the new area may overlap them; the order of the
  // moves below allows for that.
  std::erase_if(occupied, [](Region_entry const &o) { return o.name == ".Module"; });

  t += strf("  Moving up to %zu modules behind %llx\n", n,
            static_cast<unsigned long long>(mod_addr));
  uint64_t total = 0;
  for (Image_module const &m : img.modules)
    total += round_up(m.size, Page);
  uint64_t const area = find_free_ram(total, mod_addr, 12);
  if (!area)
    throw std::runtime_error("model: no room for the modules");
  std::vector<unsigned> order(n);
  for (unsigned i = 0; i < n; ++i)
    order[i] = i;
  // Targets are handed out in the order of the sources, which the moves rely on. Modules with
  // equal offsets keep their directory order.
  std::stable_sort(order.begin(), order.end(), [&](unsigned a, unsigned b) {
    return img.modules[a].offset < img.modules[b].offset;
  });
  dest.assign(n, 0);
  uint64_t d = area;
  for (unsigned i : order)
    {
      dest[i] = d;
      d += round_up(img.modules[i].size, Page);
    }
  // the modules going up (or staying) first, from the highest, then the rest from the lowest
  auto moving = [&](unsigned i) {
    uint64_t const s = setup.image_addr + img.modules[i].offset, z = img.modules[i].size;
    // A module that is already in its place prints no line.
    if (s != dest[i])
      t += strf("  moving module %02u { %llx-%llx } -> { %llx-%llx } [%llu]\n", i,
                static_cast<unsigned long long>(s), static_cast<unsigned long long>(s + z - 1),
                static_cast<unsigned long long>(dest[i]),
                static_cast<unsigned long long>(dest[i] + z - 1),
                static_cast<unsigned long long>(z));
  };
  // Sources and targets ascend together, so a module going up can only overwrite those behind it,
  // and one going down those before it. With one-page modules at 0x5000 and 0x9000 and the area at
  // 0x7000, the first goes up to 0x7000, the second down to 0x8000, and up is 1.
  size_t up = 0;
  while (up < n && dest[order[up]] >= setup.image_addr + img.modules[order[up]].offset)
    ++up;
  for (size_t k = up; k-- > 0;)
    moving(order[k]);
  for (size_t k = up; k < n; ++k)
    moving(order[k]);
  // There is at least one module here, since boot() returns earlier when it has no kernel.
  unsigned const last = order.back();
  // One region covers the whole area. It ends with the last module's last byte and not at the
  // page's end, which load() has to allow for.
  occupied.push_back({ area, dest[last] + img.modules[last].size - 1, ".Module", Region::Root, 7,
                       false });
  // The record lists the modules of kinds 1 to 3 first and the others after them, both groups in
  // directory order: the kinds 0, 2, 1 give the order 1, 2, 0.
  for (unsigned i = 0; i < n; ++i)
    if (img.modules[i].kind >= 1 && img.modules[i].kind <= 3)
      mbi_order.push_back(i);
  for (unsigned i = 0; i < n; ++i)
    if (!(img.modules[i].kind >= 1 && img.modules[i].kind <= 3))
      mbi_order.push_back(i);
}

// Loading a scanned module from its moved place: its slot is released; returns its entry.
uint64_t Boot_model::load(int i, char const *tag)
{
  Image_module const &m = img.modules[i];
  std::string name = first_word(m.name);
  if (name.empty())
    name = tag;
  long const off = offset[i];
  t += "  Loading " + name;
  // The sign is written separately, because %lx would show a negative offset as a huge unsigned
  // number.
  if (off)
    t += off < 0 ? strf(" (offset -0x%lx)", -off) : strf(" (offset +0x%lx)", off);
  t += "\n";
  uint64_t const s = dest[i];
  // The slot is released up to the end of its page, as the next module starts on a new one. That
  // fails for a last module that ends within a page: with 0x1800 bytes at 0x8000 the region stops
  // at 0x97ff, so exactly the module's bytes are cut instead.
  if (!carve(s, round_up(s + m.size, Page) - 1))
    carve(s, s + m.size - 1);
  Elf_facts const e = parse_elf(m.data, m.name);
  return e.entry + off;
}

void Boot_model::boot()
{
  if (wait)
    t += "\nZq Bootstrapper is waiting for key input to continue...\n    ...going on.\n";
  t += "\nZq Bootstrapper\n" + Model_build_line + "\n";

  // the module digests, before anything else looks at the modules
  if (verify)
    {
      for (unsigned i = 0; i < img.modules.size(); ++i)
        {
          Image_module const &m = img.modules[i];
          std::string const computed = zqimage::md5_hex(m.data.data(), m.data.size());
          // The first mismatch ends the boot before any RAM is listed, so the model then has no
          // regions either.
          if (computed != m.digest)
            {
              t += strf("Module %u '%s': data do not match their MD5 digest: stored '%s', "
                        "computed '%s'\n",
                        i, m.name.c_str(), m.digest.c_str(), computed.c_str());
              t += Reboot_prompt;
              return;
            }
        }
      t += strf("  Verified %zu modules\n", img.modules.size());
    }

  // the RAM list: the "-mem=" ranges, else the board's RAM size scan over its DDR
  if (mem_options.empty())
    {
      uint64_t image_end = setup.image_addr + img.loader_data_end;
      for (Image_module const &m : img.modules)
        image_end = std::max(image_end, setup.image_addr + m.offset + m.size);
      // The step starts at 1 MiB and doubles until it reaches the image's end, rounded up to 1 MiB
      // and capped at 2 GiB. An image ending at 0x1234567 gives l = 0x1300000 and s = 0x2000000,
      // printed as 32MB.
      uint64_t const l = std::min<uint64_t>(round_up(image_end, 0x100000), 0x80000000);
      uint64_t s = 0x100000;
      while (s < l)
        s *= 2;
      t += strf("  Scanning up to %d MB RAM, starting at offset %lluMB\n", 2048,
                static_cast<unsigned long long>(s >> 20));
      // the scan writes the words at k, k + s, k + 2s, ... below 2 GiB: k is the lowest page
      // offset below s that keeps all of them off the firmware's memory and the image
      std::vector<Region_entry> taken = setup.firmware;
      taken.push_back({ setup.image_addr, image_end - 1, "image", Region::Boot, 0, false });
      auto hits = [&taken, s](uint64_t k) {
        // a takes the values 0, s, 2s, 4s and so on, doubling rather than visiting every multiple
        // of s. The 7 covers the remaining bytes of the 8-byte word at each position.
        for (uint64_t a = 0; a < 0x80000000; a = a ? a * 2 : s)
          for (Region_entry const &f : taken)
            if (f.begin <= k + a + 7 && k + a <= f.end)
              return true;
        return false;
      };
      uint64_t k = 0;
      while (k < s && hits(k))
        k += Page;
      if (k >= s)
        t += "  WARNING: RAM scan left out: every probe position meets firmware memory\n";
      else if (k)
        t += strf("  WARNING: RAM scan probes moved up by %llx, off firmware memory\n",
                  static_cast<unsigned long long>(k));
      // The size comes from the setup and not from the probes, and it is reported even when the
      // scan is left out.
      t += strf("  Memory size is %lluMB (%08x - %08llx)\n",
                static_cast<unsigned long long>(setup.ddr_size >> 20), 0,
                static_cast<unsigned long long>(setup.ddr_size - 1));
      add_ram(0, setup.ddr_size - 1);
    }
  else
    for (Ram_bank const &b : mem_options)
      add_ram(b.addr, b.addr + b.size - 1);
  uint64_t total = 0;
  for (Region_entry const &r : ram)
    {
      t += strf("  RAM: %016llx - %016llx: %llukB\n", static_cast<unsigned long long>(r.begin),
                static_cast<unsigned long long>(r.end),
                static_cast<unsigned long long>((r.end - r.begin + 1) >> 10));
      total += r.end - r.begin + 1;
    }
  t += strf("  Total RAM: %lluMB\n", static_cast<unsigned long long>(total >> 20));

  // what the firmware still uses; the loader's own image, the directory and the stored modules
  occupied = setup.firmware;
  occupied.push_back(bootstrap());
  // strings_end is one past the last NUL while region ends are inclusive, hence the - 1.
  occupied.push_back({ setup.image_addr + img.mod_header, setup.image_addr + img.strings_end - 1,
                       ".modinfo", Region::Boot, 0, false });
  for (unsigned i = 0; i < img.modules.size(); ++i)
    occupied.push_back({ setup.image_addr + img.modules[i].offset,
                         setup.image_addr + img.modules[i].offset + img.modules[i].size - 1,
                         ".Module", Region::Boot, i, false });

  // node 0's kernel, pager and root task: the first module of each kind
  for (unsigned i = 0; i < img.modules.size(); ++i)
    {
      unsigned const kind = img.modules[i].kind;
      int *slot = kind == 1 ? &kernel : kind == 2 ? &mempgr : kind == 3 ? &roottask : nullptr;
      if (slot && *slot < 0)
        *slot = static_cast<int>(i);
    }
  // The list is taken over as it stands, unsorted and with the loader's own region, because this
  // stop comes before the final report. The EL2 stop does the same.
  if (kernel < 0)
    {
      t += "No kernel module available\n" + Reboot_prompt;
      regions = occupied;
      return;
    }
  // All three modules are scanned before any is loaded, so that the area for the moved modules
  // avoids the segments of each of them. The kernel comes first and has first choice of the free
  // RAM.
  scan(kernel, Region::Kern, 0, false, 0x200000);
  if (mempgr >= 0)
    scan(mempgr, Region::Mempgr, 0, true, 0);
  if (roottask >= 0)
    scan(roottask, Region::Root, 7, true, 0);
  move_modules();

  // the kernel, its KIP
  kernel_entry = load(kernel, "[KERNEL]");
  Elf_segment const *k = kernel_elf.find(0x10), *o = kernel_elf.find(0x11);
  if (!k || !o)
    throw std::runtime_error("model: the kernel has no KIP or no options segment");
  // Both addresses are link addresses in the kernel's file, so they shift by the kernel's offset.
  kip = k->paddr + offset[kernel];
  options = o->paddr + offset[kernel];
  t += strf("  found node 0 kernel info page (via ELF) at 0x%llx\n",
            static_cast<unsigned long long>(kip));
  // Tested only after the kernel has been loaded, so its "Loading" line and the info page line
  // come before the refusal.
  if (kip_wants_el2(kernel_elf) && setup.el < 2)
    {
      hyp_refused = true;
      t += "Kernel requires EL2 (virtualization) but running in EL1.\n" + Reboot_prompt;
      regions = occupied;
      return;
    }

  // pager, root task, the options record, the node's configuration
  if (mempgr < 0)
    t += "  WARNING: No mempgr module for node 0 -- setup might not boot!\n";
  else
    mempgr_ip = load(mempgr, "[MEMPGR]");
  if (roottask < 0)
    t += "  WARNING: No roottask module for node 0 -- setup might not boot!\n";
  else
    roottask_ip = load(roottask, "[ROOTTASK]");
  t += strf("  found node 0 kernel options (via ELF) at 0x%llx\n",
            static_cast<unsigned long long>(options));
  t += strf("  Mempgr config    node: %d   ip:%08llx\n", 0,
            static_cast<unsigned long long>(mempgr_ip));
  t += strf("  Roottask config  node: %d   ip:%08llx\n", 0,
            static_cast<unsigned long long>(roottask_ip));

  // presetting every gap of RAM between the occupied regions
  std::sort(occupied.begin(), occupied.end(),
            [](Region_entry const &x, Region_entry const &y) { return x.begin < y.begin; });
  if (preset >= 0)
    {
      for (Region_entry const &r : ram)
        {
          // cur is the first byte not yet accounted for, which works only because the list was
          // sorted just before. RAM from 0 to 0xffff with 0x1000 to 0x1fff occupied gives the gaps
          // 0 to 0xfff and 0x2000 to 0xffff; regions that touch leave no gap between them.
          uint64_t cur = r.begin;
          for (Region_entry const &e : occupied)
            {
              if (e.end < cur)
                continue;
              if (e.begin > r.end)
                break;
              if (cur < e.begin)
                preset_gaps.push_back({ cur, e.begin - 1 });
              cur = e.end + 1;
            }
          if (cur <= r.end)
            preset_gaps.push_back({ cur, r.end });
        }
      for (auto const &[b, e] : preset_gaps)
        t += strf("Presetting memory %16llx - %16llx to '0x%x'\n",
                  static_cast<unsigned long long>(b), static_cast<unsigned long long>(e), preset);
    }

  // the final report without the loader's own image, the jump
  Region_entry const own = bootstrap();
  if (!carve(own.begin, own.end))
    throw std::runtime_error("model: no .bootstrap region");
  // carve() may have appended the rest of a split region at the end of the list, so the order has
  // to be restored for the report.
  std::sort(occupied.begin(), occupied.end(),
            [](Region_entry const &x, Region_entry const &y) { return x.begin < y.begin; });
  regions = occupied;
  t += "Regions of list 'regions'\n";
  for (Region_entry const &r : regions)
    t += region_line(r);
  // This name is the first word of the kernel's command line, whereas the "Loading" line uses the
  // module's name.
  t += strf("  Starting kernel %s at %08llx\n", first_word(img.modules[kernel].cmdline).c_str(),
            static_cast<unsigned long long>(kernel_entry));
  // Set only here, at the very end; handoff() returns nothing unless it is.
  end = End::Kernel_entered;
}

Boot_model::Boot_model(Image_layout const &img, Model_setup const &setup)
  : img(img), setup(setup), offset(img.modules.size(), 0)
{
  // The options have to be read first, as boot() depends on them. "-noserial" empties the text
  // only afterwards, because the boot itself takes the same course without a console.
  read_options();
  boot();
  if (noserial)
    transcript.clear();
}

std::vector<std::string> Boot_model::handoff() const
{
  std::vector<std::string> h;
  if (end != End::Kernel_entered)
    return h;
  h.push_back(strf("kernel: running at EL%u, entry %llx, linked at %llx", setup.el,
                   static_cast<unsigned long long>(kernel_entry),
                   static_cast<unsigned long long>(kernel_elf.entry)));
  // k is the position in the module record and i the module's index in the image's directory; the
  // two differ when other kinds come before kinds 1 to 3.
  for (unsigned k = 0; k < mbi_order.size(); ++k)
    {
      unsigned const i = mbi_order[k];
      Image_module const &m = img.modules[i];
      std::vector<uint8_t> data = m.data;
      // load() gives up the slot of a module it has loaded, and presetting then fills that slot
      // like any other gap, so the checksum is taken over the preset byte. The other modules keep
      // their data.
      if (preset >= 0 && m.kind >= 1 && m.kind <= 3)
        std::fill(data.begin(), data.end(), static_cast<uint8_t>(preset));
      unsigned long const crc = crc32(crc32(0, nullptr, 0), data.data(),
                                      static_cast<uInt>(data.size()));
      // The end printed here is one past the last byte, unlike the ranges in the transcript:
      // 0x1800 bytes at 0x8000 show as 8000-9800.
      h.push_back(strf("mbi[%u] %llx-%llx crc32 %08lx %s", k,
                       static_cast<unsigned long long>(dest[i]),
                       static_cast<unsigned long long>(dest[i] + m.size), crc,
                       m.cmdline.c_str()));
    }
  return h;
}

} // namespace zq_test
