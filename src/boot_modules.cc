// The boot modules carried in the loader's own image.
//
// The image tool appends a payload to the loader: an image attribute list, the module
// directory (a header, one 96-byte record per module, the directory strings) and the module
// data. It also fills the image info block below, the loader's only way to find the payload.
// This file reads those formats, provides the modules to the rest of the loader, moves them
// into one area of free RAM and builds the module information record that the kernel and the
// root task receive.

#include "boot_modules.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "efi.h"
#include "phys_mem.h"
#include "platform.h"
#include "region.h"
#include "startup.h"

// --- directory state ------------------------------------------------------------------------

Mod_header *mod_header;
uint64_t mod_strings_end;

// Kept in the image even though nothing but the image tool refers to its magic.
__attribute__((used, aligned(8))) Image_info image_info = {
  "<< Vesk Bootstrap Image Info >>", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 };

// Every module region carries this very pointer; the region list is searched by identity.
char const mod_region_name[] = ".Module";

constinit Module_sorter module_sorter;



namespace {

enum : uint64_t { Page_size = 4096 };

uint64_t round_up(uint64_t value, uint64_t align) { return (value + align - 1) & ~(align - 1); }

// A string of the directory: absent when its address computes to 0.
bool present(char const *s) { return s != nullptr; }

}

#ifdef ZQ_TARGET
extern "C" char const _bootstrap_image_start[] __attribute__((visibility("hidden")));

uint64_t bootstrap_image_start()
{ return reinterpret_cast<uint64_t>(_bootstrap_image_start); }
#else
uint64_t host_image_start;

uint64_t bootstrap_image_start()
{ return host_image_start; }
#endif

Mod_info *mod_info(unsigned index)
{
  return reinterpret_cast<Mod_info *>(reinterpret_cast<uint64_t>(mod_header)
                                      + mod_header->mods_ofs + 96ull * index);
}

unsigned char const *Mod_info::attrs() const
{
  char const *list = str(attr_ofs);
  if (memcmp(list, "ATTR", 4) != 0)
    return nullptr;
  return reinterpret_cast<unsigned char const *>(list) + 4;
}

// --- attribute lists ------------------------------------------------------------------------
//
// Behind the magic "ATTR" follow records, each a tag byte with bit 7 set, a key length of
// 2^k and a value length of 2^v bytes (k in tag bits 0-1, v in bits 2-3, little-endian,
// unaligned), then the key and the value bytes. A tag with bit 7 clear ends the list.

namespace {

uint64_t read_le(unsigned char const *p, unsigned bytes)
{
  uint64_t v = 0;
  for (unsigned i = bytes; i-- > 0;)
    v = (v << 8) | p[i];
  return v;
}

struct Attr_record
{
  uint64_t key_length;
  uint64_t value_length;
  unsigned char const *key;
  unsigned char const *value;
  unsigned char const *next;
};

// Decodes the record at p; false at the end of the list.
bool attr_record(unsigned char const *p, Attr_record *r)
{
  unsigned tag = *p;
  if (!(tag & 0x80))
    return false;
  unsigned key_bytes = 1u << (tag & 3);
  unsigned value_bytes = 1u << ((tag >> 2) & 3);
  r->key_length = read_le(p + 1, key_bytes);
  r->value_length = read_le(p + 1 + key_bytes, value_bytes);
  r->key = p + 1 + key_bytes + value_bytes;
  r->value = r->key + r->key_length;
  r->next = r->value + r->value_length;
  return true;
}

}

bool find_attr(unsigned char const *attrs, char const *key, Attr_value *value)
{
  uint64_t key_length = strlen(key);
  Attr_record r;
  for (unsigned char const *p = attrs; attr_record(p, &r); p = r.next)
    {
      if (r.key_length != key_length || memcmp(r.key, key, key_length) != 0)
        continue;
      value->data = reinterpret_cast<char const *>(r.value);
      value->length = r.value_length;
      return true;
    }
  return false;
}

bool module_wants_reloc(Module const &module)
{
  Attr_value v;
  return module.attrs && find_attr(module.attrs, "reloc", &v) && v.length > 0;
}

// --- the 'nodes' attribute ------------------------------------------------------------------
//
// A list of pieces separated by ':', each a node number N or a range A-B (both bounds
// inclusive; an empty number counts as 0). The value ends at its first NUL byte, if any.

namespace {

// Reads decimal digits from [p, end), wrapping modulo 2^32; returns the first other byte.
char const *read_node_number(char const *p, char const *end, uint32_t *number)
{
  uint32_t n = 0;
  for (; p < end && *p >= '0' && *p <= '9'; ++p)
    n = n * 10 + static_cast<uint32_t>(*p - '0');
  *number = n;
  return p;
}

// Reads one piece [p, end) as N or A-B; false when it is neither.
bool read_node_range(char const *p, char const *end, uint32_t *first, uint32_t *last)
{
  char const *q = read_node_number(p, end, first);
  if (q == end)
    {
      *last = *first;
      return true;
    }
  if (*q != '-')
    return false;
  return read_node_number(q + 1, end, last) == end;
}

}

bool serves_node(Mod_info const *record, unsigned node)
{
  unsigned char const *attrs = record->attrs();
  Attr_value v;
  if (!attrs || !find_attr(attrs, "nodes", &v))
    return true;

  char const *p = v.data;
  char const *const end = p + strnlen(p, v.length);
  if (p == end)
    return true;

  for (;;)
    {
      char const *piece_end = p;
      while (piece_end < end && *piece_end != ':')
        ++piece_end;

      uint32_t first, last;
      if (!read_node_range(p, piece_end, &first, &last))
        {
          printf("Invalid 'nodes' range: %.*s\n", static_cast<int>(piece_end - p), p);
          return false;
        }
      if (first <= node && node <= last)
        return true;

      // a ':' as the value's last byte starts no further piece
      if (piece_end + 1 >= end)
        return false;
      p = piece_end + 1;
    }
}

// --- module sorter --------------------------------------------------------------------------

void Module_sorter::insert(Boot_modules const &modules, unsigned index)
{
  if (_end == _mods + Capacity)
    panic("too much modules for module sorter");

  unsigned long start = modules.module(index, false).start;
  uint16_t *q = _mods;
  while (q < _end && modules.module(*q, false).start <= start)
    ++q;
  memmove(q + 1, q, (_end - q) * sizeof(*q));
  *q = static_cast<uint16_t>(index);
  ++_end;
}

// --- module relocation ----------------------------------------------------------------------

namespace {

// Every module gets a page-aligned slot of its length rounded up to a page.
unsigned long slot_size(Module const &m)
{ return round_up(m.end - m.start, Page_size); }

}

void Boot_modules::move_modules(unsigned long mod_addr)
{
  unsigned n = num_modules();

  // The modules' stored copies are not in the way of the move.
  for (Region *r = regions.begin(); r < regions.end();)
    if (r->name() == mod_region_name)
      regions.remove(r);
    else
      ++r;

  printf("  Moving up to %d modules behind %lx\n", n, mod_addr);

  unsigned long total = 0;
  for (unsigned i = 0; i < n; ++i)
    total += slot_size(module(i, true));

  // Nothing to place (only internal modules): no area to search for.
  if (total == 0)
    return;

  unsigned long area = find_free_ram(total, mod_addr, ~0ULL, 12, ~0u);
  if (!area)
    {
      printf("fatal: could not find free RAM region for modules\n"
             "       need %lx bytes above %lx\n", total, mod_addr);
      ram.dump();
      regions.dump();
      exit(5);
    }

  // A table filled once per move: a later move sorts afresh.
  module_sorter.reset();
  for (unsigned i = 0; i < n; ++i)
    module_sorter.insert(*this, i);

  // The sorter holds at most its capacity: there is a destination for every entry.
  uint16_t const *s = module_sorter.begin();
  unsigned long dest[Module_sorter::Capacity];
  unsigned long next = area;
  for (unsigned k = 0; k < n; ++k)
    {
      dest[k] = next;
      next += slot_size(module(s[k], true));
    }

  // Modules that move up (or stay) go first, the highest first, so that none overwrites
  // the data of one above it that has not moved yet; then the others, the lowest first.
  unsigned j = 0;
  while (j < n && dest[j] >= module(s[j], true).start)
    ++j;

  for (unsigned k = j; k-- > 0;)
    move_module(s[k], dest[k]);
  for (unsigned k = j; k < n; ++k)
    move_module(s[k], dest[k]);
}

void Boot_modules::merge_module_regions()
{
  for (Region *r = regions.begin(); r < regions.end(); ++r)
    if (r->name() == mod_region_name)
      r->sub_type(7);
  regions.optimize();
}

// --- image info block and directory ---------------------------------------------------------
//
// The image tool computes the block's addresses for the image start it records in
// start_addr; the firmware may load the image anywhere, so they are rebased to the actual
// start first. The words at 0x20, 0x28 and 0x2c and attr_offset are kept as they are.

namespace {

// Rebases the block to the actual image start; true when the image tool has filled it.
bool rebase_image_info(uint64_t actual_start)
{
  uint64_t delta = actual_start - image_info.start_addr;
  image_info.start_addr = actual_start;
  image_info.loader_end += delta;
  image_info.payload_start += delta;
  if (image_info.opt_addr)
    image_info.opt_addr += delta;

  return image_info.post_processed && image_info.loader_end && image_info.payload_start
         && image_info.mod_header_offset;
}

// Moves the strings end behind the string at s when it ends higher.
void note_directory_string(uint64_t s)
{
  if (!present(reinterpret_cast<char const *>(s)))
    return;
  uint64_t behind = s + strlen(reinterpret_cast<char const *>(s)) + 1;
  if (behind > mod_strings_end)
    mod_strings_end = behind;
}

// The directory strings of a record: name, command line and both digests. (Records need not
// be aligned: the offsets are read through the packed record, not through member pointers.)
struct Record_string
{
  char const *what;
  uint64_t (*offset)(Mod_info const *r);
};
Record_string const record_strings[] = {
  { "name", [](Mod_info const *r) -> uint64_t { return r->name_ofs; } },
  { "command line", [](Mod_info const *r) -> uint64_t { return r->cmdline_ofs; } },
  { "first digest", [](Mod_info const *r) -> uint64_t { return r->digest1_ofs; } },
  { "second digest", [](Mod_info const *r) -> uint64_t { return r->digest2_ofs; } },
};

uint64_t loader_cmdline_addr()
{ return reinterpret_cast<uint64_t>(mod_header) + mod_header->cmdline_ofs; }

// The directory's strings: the loader's command line, then name, command line and both
// digests of every record.
void note_directory_strings()
{
  mod_strings_end = 0;
  note_directory_string(loader_cmdline_addr());
  for (unsigned i = 0; i < mod_header->num_mods; ++i)
    for (Record_string const &rs : record_strings)
      note_directory_string(mod_info(i)->addr() + rs.offset(mod_info(i)));
}

// --- checks of the directory against the image --------------------------------------------
//
// The firmware loaded the image as its PE/COFF header describes it, and the image tool
// extends that header's image size over the payload. Everything the loader reads through the
// directory must lie inside the image: the header, the records, the strings (behind the
// header) and the module data. The directory itself, from the header to the end of its
// highest string, is the part of the image that stays reserved while the modules move: the
// records (whose start_ofs is rewritten) and the attribute lists (looked up again after the
// move) must lie inside it.

uint64_t image_begin, image_end;   // the loaded image: [begin, end)

bool in_range(uint64_t addr, uint64_t size, uint64_t begin, uint64_t end)
{ return addr >= begin && addr <= end && size <= end - addr; }

// Stops the boot on a fault of the directory. With a record index the message starts with
// "Module INDEX", and with the module's name once that is known to be readable.
[[noreturn]] __attribute__((format(printf, 3, 4)))
void directory_fault(int index, char const *name, char const *format, ...)
{
  if (index >= 0)
    {
      printf("Module %d", index);
      if (name)
        printf(" '%s'", name);
      printf(": ");
    }
  va_list args;
  va_start(args, format);
  vprintf(format, args);
  va_end(args);
  panic("%s", "");
}

// A directory string: absent when its address computes to 0; otherwise behind the header,
// its NUL inside the image.
void check_string(int index, char const *name, char const *what, uint64_t s)
{
  if (!present(reinterpret_cast<char const *>(s)))
    return;
  uint64_t const header = reinterpret_cast<uint64_t>(mod_header);
  if (s < header)
    directory_fault(index, name, "%s at %lx lies before the module directory header at %lx",
                    what, static_cast<unsigned long>(s), static_cast<unsigned long>(header));
  if (s >= image_end)
    directory_fault(index, name, "%s at %lx lies outside the image [%lx, %lx)", what,
                    static_cast<unsigned long>(s), static_cast<unsigned long>(image_begin),
                    static_cast<unsigned long>(image_end));
  if (!memchr(reinterpret_cast<void const *>(s), 0, image_end - s))
    directory_fault(index, name, "%s at %lx does not end inside the image, which ends at %lx",
                    what, static_cast<unsigned long>(s), static_cast<unsigned long>(image_end));
}

// The attribute list whose magic is at list: every record and the end byte inside the
// directory, which ends at end.
void check_attr_list(int index, char const *name, uint64_t list, uint64_t end)
{
  uint64_t p = list + 4;
  for (;;)
    {
      if (p >= end)
        directory_fault(index, name, "attribute list at %lx runs past the end of the module "
                        "directory at %lx", static_cast<unsigned long>(list),
                        static_cast<unsigned long>(end));
      unsigned const tag = *reinterpret_cast<unsigned char const *>(p);
      if (!(tag & 0x80))
        return;
      unsigned const key_bytes = 1u << (tag & 3), value_bytes = 1u << ((tag >> 2) & 3);
      uint64_t room = end - p;
      uint64_t key_length = 0, value_length = 0;
      bool fits = room >= 1 + key_bytes + value_bytes;
      if (fits)
        {
          auto const *q = reinterpret_cast<unsigned char const *>(p);
          key_length = read_le(q + 1, key_bytes);
          value_length = read_le(q + 1 + key_bytes, value_bytes);
          room -= 1 + key_bytes + value_bytes;
          fits = key_length <= room && value_length <= room - key_length;
        }
      if (!fits)
        directory_fault(index, name, "attribute list at %lx: the record at %lx (key %lu, value "
                        "%lu bytes) runs past the end of the module directory at %lx",
                        static_cast<unsigned long>(list), static_cast<unsigned long>(p),
                        static_cast<unsigned long>(key_length),
                        static_cast<unsigned long>(value_length),
                        static_cast<unsigned long>(end));
      p += 1 + key_bytes + value_bytes + key_length + value_length;
    }
}

// Everything the loader reads through the directory, checked before the first use; then
// the strings end noted.
void check_directory()
{
  uint64_t const header = reinterpret_cast<uint64_t>(mod_header);
  if (!in_range(header, sizeof(Mod_header), image_begin, image_end))
    directory_fault(-1, nullptr, "Module directory header at %lx lies outside the image "
                    "[%lx, %lx)", static_cast<unsigned long>(header),
                    static_cast<unsigned long>(image_begin), static_cast<unsigned long>(image_end));

  unsigned const n = mod_header->num_mods;
  uint64_t const records = header + mod_header->mods_ofs;
  uint64_t const records_size = 96ull * n;
  if (n && !in_range(records, records_size, image_begin, image_end))
    directory_fault(-1, nullptr, "Module directory: %u records at %lx (offset %lx from the "
                    "header) do not lie inside the image [%lx, %lx)", n,
                    static_cast<unsigned long>(records),
                    static_cast<unsigned long>(mod_header->mods_ofs),
                    static_cast<unsigned long>(image_begin), static_cast<unsigned long>(image_end));

  check_string(-1, nullptr, "Loader command line", loader_cmdline_addr());
  for (unsigned i = 0; i < n; ++i)
    {
      Mod_info const *r = mod_info(i);
      // the name first: the messages about the rest show it
      check_string(i, nullptr, record_strings[0].what, r->addr() + r->name_ofs);
      char const *const name = r->name();
      for (Record_string const *rs = record_strings + 1; rs < record_strings + 4; ++rs)
        check_string(i, name, rs->what, r->addr() + rs->offset(r));
      if (r->size && !in_range(r->start(), r->size, image_begin, image_end))
        directory_fault(i, name, "data at %lx (%u bytes) lie outside the image [%lx, %lx)",
                        static_cast<unsigned long>(r->start()), unsigned(r->size),
                        static_cast<unsigned long>(image_begin),
                        static_cast<unsigned long>(image_end));
    }

  note_directory_strings();
  uint64_t const end = mod_strings_end;
  if (end < header + sizeof(Mod_header))
    directory_fault(-1, nullptr, "Module directory at %lx: its strings end at %lx, inside or "
                    "before its header", static_cast<unsigned long>(header),
                    static_cast<unsigned long>(end));
  if (n && !in_range(records, records_size, header, end))
    directory_fault(-1, nullptr, "Module directory: the records [%lx, %lx) lie outside the "
                    "directory [%lx, %lx)", static_cast<unsigned long>(records),
                    static_cast<unsigned long>(records + records_size),
                    static_cast<unsigned long>(header), static_cast<unsigned long>(end));
  for (unsigned i = 0; i < n; ++i)
    {
      Mod_info const *r = mod_info(i);
      uint64_t const list = r->addr() + r->attr_ofs;
      if (!in_range(list, 4, header, end))
        directory_fault(i, r->name(), "attribute list at %lx lies outside the module "
                        "directory [%lx, %lx)", static_cast<unsigned long>(list),
                        static_cast<unsigned long>(header), static_cast<unsigned long>(end));
      if (!memcmp(reinterpret_cast<void const *>(list), "ATTR", 4))
        check_attr_list(i, r->name(), list, end);
    }
}

}

// The entry code calls this right before the startup sequence, which then runs with the
// loader's command line from the directory header. Nothing in the payload is read before
// the block has been rebased and found valid, and nothing through the directory before it
// has been checked against the image.
void init_modules_infos()
{
  uint64_t image_start = bootstrap_image_start();
  if (!rebase_image_info(image_start))
    panic("bootstrap ELF file post-processing did not run");

  Platform_base *const plat = Platform_base::platform;
  uint64_t const image_size = loaded_image_size(image_start);
  image_begin = plat->to_phys(reinterpret_cast<void const *>(image_start));
  if (!image_size || image_size > ~0ull - image_begin)
    panic("Image at %lx: no PE32+ header with its size, the image's extent is unknown",
          static_cast<unsigned long>(image_begin));
  image_end = image_begin + image_size;

  void const *header = reinterpret_cast<void const *>(image_start + image_info.mod_header_offset);
  mod_header = reinterpret_cast<Mod_header *>(plat->to_phys(header));
  zq_assert((reinterpret_cast<unsigned long>(mod_header) & 7ul) == 0);

  check_directory();
}

// --- the module provider over the image -----------------------------------------------------

unsigned Boot_modules_image_mode::num_modules() const
{
  return mod_header->num_mods;
}

Module Boot_modules_image_mode::module(unsigned index, bool) const
{
  Mod_info const *r = mod_info(index);
  Module m;
  m.start = r->start();
  m.end = m.start + r->size;
  m.name = r->name();
  m.attrs = r->attrs();
  return m;
}

int Boot_modules_image_mode::find_module(unsigned kind, unsigned node) const
{
  for (unsigned i = 0; i < num_modules(); ++i)
    {
      Mod_info const *r = mod_info(i);
      if (r->kind() == kind && serves_node(r, node))
        return static_cast<int>(i);
    }
  return -1;
}

namespace {

// A module of size 0 has no region and no slot: the boot stops on it.
void check_module_sizes(Boot_modules const &modules)
{
  for (unsigned i = 0; i < modules.num_modules(); ++i)
    if (mod_info(i)->size == 0)
      panic("Module %hu '%s' empty, modules must not have zero size.",
            static_cast<unsigned short>(i), mod_info(i)->name());
}

}

void Boot_modules_image_mode::reserve()
{
  check_module_sizes(*this);

  uint64_t header = reinterpret_cast<uint64_t>(mod_header);
  regions.add(Region::start_size(header, mod_strings_end - header, ".modinfo",
                                 Region::Boot, 0, false), false);

  for (unsigned i = 0; i < num_modules(); ++i)
    {
      Module m = module(i, true);
      regions.add(Region::start_size(m.start, m.end - m.start, mod_region_name,
                                     Region::Boot, static_cast<short>(i), false), false);
    }
}

void Boot_modules_image_mode::move_module(unsigned index, unsigned long dest)
{
  Mod_info *r = mod_info(index);
  unsigned long src = r->start();
  unsigned long size = r->size;

  if (src != dest)
    {
      void *to = Platform_base::platform->to_virt(dest);
      void const *from = Platform_base::platform->to_virt(src);

      printf("  moving module %02d { %lx-%lx } -> { %lx-%lx } [%ld]\n",
             index, src, src + size - 1, dest, dest + size - 1, static_cast<long>(size));

      if (!ram.contains(Region(dest, dest)))
        panic("Panic: Would move outside of RAM");

      if (Region *occupied = regions.find(Region(dest, dest)))
        {
          printf("ERROR: module target [%p-%p) overlaps\n", reinterpret_cast<void *>(dest),
                 reinterpret_cast<void *>(dest + size - 1));
          occupied->print();
          regions.dump();
          panic("cannot move module");
        }

      memmove(to, from, size);
      // the rest of the module's last page is cleared
      memset(static_cast<char *>(to) + size, 0, round_up(dest + size, Page_size) - (dest + size));
    }

  regions.add(Region::start_size(dest, size, mod_region_name, Region::Root, 0, false), false);
  r->start_ofs = dest - r->addr();
}

// --- module information record --------------------------------------------------------------
//
// One block of free RAM: the header, one entry per module, then the command lines, each with
// its NUL and padded with zero bytes to a multiple of 8. Image modules of kinds 1-3 come
// first (the kernel's entry is the first of all), then the other image modules, both in
// directory order, then the internal modules.

namespace {

uint64_t string_slot(char const *s)
{ return present(s) ? round_up(strlen(s) + 1, 8) : 0; }

bool listed_first(unsigned kind)
{ return kind >= Kernel && kind <= Roottask; }

// Copies s with its NUL to the cursor, returns the copy's address and advances the cursor.
uint64_t copy_string(char const *s, uint64_t *cursor)
{
  if (!present(s))
    return 0;
  uint64_t copy = *cursor;
  memcpy(phys_ptr(copy), s, strlen(s) + 1);
  *cursor += string_slot(s);
  return copy;
}

}

void Internal_module_list::add(Internal_module *m)
{
  m->next = nullptr;
  Internal_module **link = &first;
  while (*link)
    link = &(*link)->next;
  *link = m;
  ++count;
}

zqutil_zqmod_info *
Boot_modules_image_mode::construct_mbi(unsigned long mod_addr,
                                       Internal_module_list const &internal)
{
  unsigned const num_image = num_modules();
  unsigned mod_count = num_image + internal.count;
  zq_assert(mod_count >= 1);

  uint64_t size = sizeof(zqutil_zqmod_info) + sizeof(zqutil_zqmod_mod) * mod_count;
  for (unsigned i = 0; i < num_image; ++i)
    size += string_slot(mod_info(i)->cmdline());
  unsigned nodes = 0;
  for (Internal_module const *m = internal.first; m; m = m->next, ++nodes)
    size += string_slot(m->name);
  // the entries are counted from the list's count, the names from its nodes
  zq_assert(nodes == internal.count);

  unsigned long block_size = round_up(size, Page_size);
  unsigned long block = find_free_ram(block_size, 0, ~0ULL, 12, ~0u);
  if (!block)
    panic("fatal: could not allocate MBI memory: %lu bytes\n", block_size);
  regions.add(Region::start_size(block, block_size, ".mbi_rt", Region::Root, 7, false), false);

  zqutil_zqmod_info *mbi = phys_ptr<zqutil_zqmod_info>(block);
  memset(mbi, 0, size);
  zqutil_zqmod_mod *entries = phys_ptr<zqutil_zqmod_mod>(block + sizeof(*mbi));
  mbi->mods = block + sizeof(*mbi);
  mbi->mods_count = num_image;

  check_module_sizes(*this);
  move_modules(mod_addr);
  merge_module_regions();

  uint64_t cursor = block + sizeof(*mbi) + sizeof(zqutil_zqmod_mod) * mod_count;
  unsigned e = 0;
  for (int pass = 0; pass < 2; ++pass)
    for (unsigned i = 0; i < num_image; ++i)
      {
        Mod_info const *r = mod_info(i);
        if (listed_first(r->kind()) != (pass == 0))
          continue;
        zqutil_zqmod_mod &entry = entries[e++];
        entry.cmdline = copy_string(r->cmdline(), &cursor);
        entry.mod_start = r->start();
        entry.mod_end = r->start() + r->size;
        entry.flags = r->kind();
      }

  for (Internal_module *m = internal.first; m; m = m->next)
    {
      zqutil_zqmod_mod *entry = &entries[mbi->mods_count++];
      entry->cmdline = copy_string(m->name, &cursor);
      m->fill(entry);
      entry->flags = 0;
    }

  return mbi;
}
