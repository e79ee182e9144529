// The module directory checked against the image, before the loader reads anything through
// it. The same code decides for `zqimage verify`.

#include "directory_check.h"

#include <string.h>

namespace {

bool in_range(uint64_t addr, uint64_t size, uint64_t begin, uint64_t end)
{ return addr >= begin && addr <= end && size <= end - addr; }

uint32_t read32(unsigned char const *p)
{
  uint32_t v;
  __builtin_memcpy(&v, p, sizeof v);
  return v;
}

struct Checker
{
  Image_extent const &image;
  uint64_t header;
  Fault_sink sink;
  void *context;
  Directory_check result;

  static unsigned long shown(uint64_t addr) { return static_cast<unsigned long>(addr); }

  // The first fault found ends the check.
  __attribute__((format(printf, 4, 5)))
  bool fault(int index, char const *name, char const *format, ...)
  {
    result.ok = false;
    if (sink)
      {
        va_list args;
        va_start(args, format);
        sink(context, index, name, format, args);
        va_end(args);
      }
    return false;
  }

  bool outside(int index, char const *name, char const *what, uint64_t addr)
  {
    return fault(index, name, "%s at %lx lies outside the image [%lx, %lx)", what, shown(addr),
                 shown(image.begin), shown(image.end));
  }

  uint64_t field(uint64_t record, size_t offset) const { return mod_field(image.at(record), offset); }
  uint64_t records = 0;       // the first record's address
  uint64_t records_end = 0;   // one past the last record
  uint64_t record(unsigned i) const { return records + sizeof(Mod_info) * i; }

  // Whether [b, e) covers a byte of a record field that the module move rewrites: start_ofs,
  // and attr_ofs (of a list inside the module's data). The other bytes of the records stay.
  // (Within 96 bytes of the records a range meets one, if at all.)
  bool over_moved_fields(uint64_t b, uint64_t e) const
  {
    for (uint64_t a = b > records ? b : records; a < e && a < records_end; ++a)
      {
        uint64_t const at = (a - records) % sizeof(Mod_info);
        if (at - offsetof(Mod_info, start_ofs) < 8 || at >= offsetof(Mod_info, attr_ofs))
          return true;
      }
    return false;
  }

  bool moved_fields_fault(int index, char const *name, char const *what, uint64_t addr)
  {
    return fault(index, name, "%s at %lx runs over a module record's start_ofs or attr_ofs",
                 what, shown(addr));
  }

  // A directory string: absent when its address computes to 0; otherwise behind the header,
  // its NUL inside the image. Moves the strings end behind it.
  bool string(int index, char const *name, char const *what, uint64_t s)
  {
    if (s == image.absent)
      return true;
    if (s < header)
      return fault(index, name, "%s at %lx lies before the module directory header at %lx", what,
                   shown(s), shown(header));
    if (s >= image.end)
      return outside(index, name, what, s);
    void const *nul = memchr(image.at(s), 0, image.end - s);
    if (!nul)
      return fault(index, name, "%s at %lx does not end inside the image, which ends at %lx", what,
                   shown(s), shown(image.end));
    uint64_t const behind = s + static_cast<uint64_t>(static_cast<unsigned char const *>(nul) - image.at(s)) + 1;
    if (over_moved_fields(s, behind))
      return moved_fields_fault(index, name, what, s);
    if (behind > result.strings_end)
      result.strings_end = behind;
    return true;
  }

  // The attribute list of record index whose magic is at list: every record and the end byte
  // inside the image.
  bool attr_list(int index, char const *name, uint64_t list)
  {
    unsigned char const *const end = image.at(image.end);
    Attr_record r;
    for (unsigned char const *p = image.at(list) + attr_magic_size;;)
      switch (attr_decode(p, end, &r))
        {
        case Attr_step::End:
          return !over_moved_fields(list, image.begin + static_cast<uint64_t>(p - image.bytes) + 1)
                 || moved_fields_fault(index, name, "attribute list", list);
        case Attr_step::Record:
          p = r.next;
          break;
        case Attr_step::Overrun:
          // a record (key and value lengths up to 2^64-1) or the end byte behind the image
          return fault(index, name, "attribute list at %lx runs past the end of the image at %lx",
                       shown(list), shown(image.end));
        }
  }

  char const *name_of(uint64_t rec) const
  {
    uint64_t const s = rec + field(rec, offsetof(Mod_info, name_ofs));
    return s != image.absent ? reinterpret_cast<char const *>(image.at(s)) : nullptr;
  }

  bool run()
  {
    if (!in_range(header, sizeof(Mod_header), image.begin, image.end))
      return outside(-1, nullptr, "Module directory header", header);

    unsigned const n = read32(image.at(header) + offsetof(Mod_header, num_mods));
    uint64_t const mods_ofs = field(header, offsetof(Mod_header, mods_ofs));
    records = header + mods_ofs;
    uint64_t const records_size = 96ull * n;
    records_end = records + records_size;
    if (n && !in_range(records, records_size, image.begin, image.end))
      return fault(-1, nullptr, "Module directory: %u records at %lx (offset %lx from the header) "
                   "do not lie inside the image [%lx, %lx)", n, shown(records),
                   static_cast<unsigned long>(mods_ofs), shown(image.begin), shown(image.end));

    if (!string(-1, nullptr, "Loader command line",
                header + field(header, offsetof(Mod_header, cmdline_ofs))))
      return false;
    for (unsigned i = 0; i < n; ++i)
      {
        uint64_t const r = record(i);
        // the name first: the messages about the rest show it
        if (!string(int(i), nullptr, mod_strings[0].what, r + field(r, mod_strings[0].field)))
          return false;
        char const *const name = name_of(r);
        for (Mod_string const *s = mod_strings + 1; s < mod_strings + 4; ++s)
          if (!string(int(i), name, s->what, r + field(r, s->field)))
            return false;
        uint32_t const size = read32(image.at(r) + offsetof(Mod_info, size));
        uint64_t const start = r + field(r, offsetof(Mod_info, start_ofs));
        if (size && !in_range(start, size, image.begin, image.end))
          return fault(int(i), name, "data at %lx (%u bytes) lie outside the image [%lx, %lx)",
                       shown(start), size, shown(image.begin), shown(image.end));
      }

    uint64_t const end = result.strings_end;
    if (end < header + sizeof(Mod_header))
      return fault(-1, nullptr, "Module directory at %lx: its strings end at %lx, inside or "
                   "before its header", shown(header), shown(end));
    if (n && !in_range(records, records_size, header, end))
      return fault(-1, nullptr, "Module directory: the records [%lx, %lx) lie outside the "
                   "directory [%lx, %lx)", shown(records), shown(records + records_size),
                   shown(header), shown(end));

    // Then every record's attribute list, and the kinds' order: the first record of kinds 1
    // to 3 is listed first in the module information record, whose first entry is taken as
    // the kernel's; a kernel behind a pager or root task would not be the kernel booted.
    int first = -1;
    unsigned first_kind = 0;
    for (unsigned i = 0; i < n; ++i)
      {
        uint64_t const r = record(i);
        char const *const name = name_of(r);
        uint64_t const list = r + field(r, offsetof(Mod_info, attr_ofs));
        if (!in_range(list, attr_magic_size, image.begin, image.end))
          return outside(int(i), name, "attribute list", list);
        if (!memcmp(image.at(list), attr_magic, attr_magic_size) && !attr_list(int(i), name, list))
          return false;

        unsigned const kind = static_cast<unsigned>(field(r, offsetof(Mod_info, flags)) & mod_kind_mask);
        if (!listed_first(kind))
          continue;
        if (first < 0)
          {
            first = int(i);
            first_kind = kind;
          }
        else if (kind == Kernel && first_kind != Kernel)
          {
            char const *const first_name = name_of(record(unsigned(first)));
            return fault(int(i), name, "kernel behind module %d '%s' of kind %u", first,
                         first_name ? first_name : "", first_kind);
          }
      }
    return true;
  }
};

}

Directory_check check_directory(uint64_t header, Image_extent const &image, Fault_sink sink,
                                void *context)
{
  Checker c{ image, header, sink, context, { true, 0 } };
  c.run();
  return c.result;
}
