#include "inspect.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <thread>

#include "boot_modules/directory_check.h"
#include "boot_modules/pe_extent.h"
#include "build.h"
#include "md5.h"
#include "pe_load.h"
#include "pe.h"
#include "files.h"

namespace zqimage {

std::string Module_view::digest_state() const
{
  // Besides unreadable strings and data outside the file, skipped digests end here too, since
  // data_md5 is then unset.
  if (!digest2 || !data_md5)
    return "?";
  return *digest2 == *data_md5 ? "ok" : "BAD";
}

namespace {

struct Reader
{
  Reader(Byte_view file, Image_view &view, uint64_t size, std::optional<Pe_header> pe)
    : file(file), view(view), size(size), pe(std::move(pe))
  {
  }

  Byte_view file;
  Image_view &view;
  uint64_t size;  // the image's contents: the file without a certificate table at its end
  std::optional<Pe_header> pe;

  // what the sections have found, for those behind them
  std::optional<zq_host::Pe_load> load;  // how a firmware loads the file
  bool refused = false;                  // a firmware refuses to load it
  uint64_t header = 0, attr_offset = 0;  // from the info block: file offsets
  uint64_t records = 0, cmdline_at = 0;  // from the directory header
  bool too_many = false;                 // more records than the loader takes: none are read
  uint64_t strings_end = 0;              // one past the last string read

  // Written as a subtraction because off + len could wrap around. With size 100, off 90 and len
  // 20, only 10 bytes remain and the answer is false.
  bool fits(uint64_t off, uint64_t len) const { return off <= size && size - off >= len; }
  uint8_t const *at(uint64_t off) const { return file.data() + off; }

  void fault(std::string const &msg) { view.faults.push_back(msg); }
  // Goes into both lists, so that faults alone is the complete list while read_faults tells
  // whether something could not be read.
  void read_fault(std::string const &msg)
  {
    view.read_faults.push_back(msg);
    view.faults.push_back(msg);
  }

  // The NUL-terminated string at `off`, if it ends inside the file.
  std::optional<std::string> string_at(uint64_t off) const
  {
    if (off >= size)
      return std::nullopt;
    void const *nul = std::memchr(at(off), 0, size - off);
    if (!nul)
      return std::nullopt;
    return std::string(reinterpret_cast<char const *>(at(off)), static_cast<uint8_t const *>(nul) - at(off));
  }
};

// The MD5 digests of the modules' data that lie in the file, on as many threads as there are
// cores (one module at a time on each; a thread's pass takes one piece of memory).
void take_data_digests(Byte_view file, std::vector<Module_view> &modules)
{
  std::vector<Module_view *> todo;
  for (Module_view &m : modules)
    if (m.data_in_file)
      todo.push_back(&m);
  std::atomic<size_t> next{ 0 };
  auto work = [&] {
    for (size_t k; (k = next++) < todo.size();)
      {
        Module_view &m = *todo[k];
        Md5 digest;
        for_each_piece(file.subspan(m.start, m.size), [&](uint8_t const *p, size_t n) { digest.update(p, n); });
        m.data_md5 = digest.hex();
      }
  };
  size_t const threads = std::min<size_t>(todo.size(), std::max(1u, std::thread::hardware_concurrency()));
  std::vector<std::thread> pool;
  for (size_t t = 1; t < threads; ++t)
    pool.emplace_back(work);
  work();
  for (std::thread &t : pool)
    t.join();
}

// The file offset of the start of the loader's data section, where its piece of the file
// holds it.
std::optional<uint64_t> data_section_offset(zq_host::Pe_load const &load)
{
  if (!load.data_end)
    return std::nullopt;
  for (zq_host::Pe_load::Piece const &p : load.pieces)
    if (p.to <= load.data_begin && load.data_begin - p.to < p.size)
      return p.from + (load.data_begin - p.to);
  return std::nullopt;
}

std::string module_label(Module_view const &m)
{
  return "module " + std::to_string(m.index) + (m.name ? " '" + *m.name + "'" : std::string());
}

// The PE/COFF header, and what a firmware makes of it (zqimage check's rule): an image it
// refuses never runs the loader (a file that is no PE image at all is named so by
// check_image_pe).
void read_pe(Reader &r)
{
  for (std::string const &f : check_image_pe(r.file))
    r.fault(f);
  r.refused = !r.pe;
  try
    {
      if (r.pe)
        r.load = zq_host::plan_pe_load(r.file.data(), r.file.size());
    }
  catch (zq_host::Pe_refused const &e)
    {
      r.refused = true;
      r.fault(std::string("the firmware refuses this image: ") + e.what());
    }
}

// The info block: the one whose loader (by its own loader_end) encloses it. Images carried
// as modules may hold blocks of their own, but never one that lies inside our loader.
// Where the loader has it, at the start of its data section, a filled block gives the
// loader's end, and only the loader's bytes are searched for others; elsewhere the file is.
// Its file offset, or nothing (a read fault said why).
std::optional<uint64_t> find_info_block(Reader &r)
{
  Byte_view const file = r.file;
  std::vector<uint64_t> magics;
  if (std::optional<uint64_t> at = r.load ? data_section_offset(*r.load) : std::nullopt;
      at && r.fits(*at, sizeof(Image_info)) && std::memcmp(r.at(*at), image_info_magic, sizeof image_info_magic) == 0)
    {
      Image_info const ib = read_struct<Image_info>(r.at(*at));
      uint64_t const end = ib.loader_end - ib.start_addr;
      if (ib.post_processed && end >= *at + sizeof(Image_info) && end <= file.size())
        magics = find_info_magic(file.first(end));
    }
  if (magics.empty())
    magics = find_info_magic(file);
  std::vector<uint64_t> inside;
  for (uint64_t off : magics)
    if (r.fits(off, sizeof(Image_info)))
      {
        Image_info const ib = read_struct<Image_info>(r.at(off));
        uint64_t end = ib.loader_end - ib.start_addr;
        if (ib.post_processed && end >= off + sizeof(Image_info))
          inside.push_back(off);
      }
  if (inside.size() > 1)
    {
      std::string where;
      for (uint64_t off : inside)
        where += (where.empty() ? "" : ", ") + hex(off);
      r.read_fault("image info block: " + std::to_string(inside.size()) + " filled blocks (at " + where
                   + "): exactly one must exist");
      return std::nullopt;
    }
  if (inside.empty() && magics.size() != 1)
    {
      r.read_fault(magics.empty() ? "image info block: not found"
                                  : "image info block: " + std::to_string(magics.size())
                                        + " blocks found, none filled");
      return std::nullopt;
    }
  uint64_t const info = inside.empty() ? magics[0] : inside[0];
  if (!r.fits(info, sizeof(Image_info)))
    {
      r.read_fault("image info block at " + hex(info) + " runs past the end of the file");
      return std::nullopt;
    }
  return info;
}

// The fields of the info block at `info`: false for a loader as its build made it (an info
// block with every field zero), which has nothing more to read.
bool read_info_block(Reader &r, uint64_t info)
{
  r.view.info = info;
  uint8_t const *const ib_bytes = r.at(info);
  if (std::all_of(ib_bytes + sizeof image_info_magic, ib_bytes + sizeof(Image_info), [](uint8_t b) { return b == 0; }))
    {
      r.view.bare_loader = true;
      r.fault("a loader without payload: its image info block was never filled (zqimage build fills it)");
      return false;
    }
  Image_info const ib = read_struct<Image_info>(ib_bytes);
  uint64_t const start_addr = ib.start_addr;
  uint64_t const loader_end = ib.loader_end - start_addr;
  uint64_t const payload = ib.payload_start - start_addr;
  uint64_t const header = r.header = ib.mod_header_offset;
  uint64_t const attr_offset = r.attr_offset = ib.attr_offset;
  uint64_t const size = r.size;
  if (!ib.post_processed)
    r.fault("image info block: post_processed is 0 (the block was never filled)");
  if (loader_end < info + sizeof(Image_info) || loader_end > size)
    r.fault("image info block: loader end " + hex(loader_end) + " does not lie between the block's end ("
            + hex(info + sizeof(Image_info)) + ") and the end of the file");
  if (payload < loader_end || payload >= size)
    r.fault("image info block: payload start " + hex(payload) + " does not lie between the loader's end and the end of the file");
  if (payload % payload_align)
    r.fault("image info block: payload start " + hex(payload) + " is not on a 4096-byte boundary");
  if (attr_offset != payload)
    r.fault("image info block: image attribute list at " + hex(attr_offset) + ", not at the payload start "
            + hex(payload));
  if (!header)
    r.fault("image info block: module directory header offset is 0");
  return true;
}

// The image attribute list at the payload's start, and the directory header right behind it.
void read_image_attrs(Reader &r)
{
  uint64_t const header = r.header;
  std::string fault;
  std::optional<Attr_list> ial = decode_attrs(r.file, r.attr_offset, fault);
  if (ial)
    {
      r.view.image_attrs = ial->attrs;
      if (header != align_up(ial->end, mod_header_align))
        r.fault("directory header at " + hex(header) + ", not at the next multiple of 8 behind the image attribute list ("
                + hex(align_up(ial->end, mod_header_align)) + ")");
    }
  else
    r.read_fault("image attribute list: " + fault);
}

// The directory header and the loader's command line: false when the header lies outside the
// file.
bool read_directory_header(Reader &r)
{
  Image_view &view = r.view;
  uint64_t const header = r.header;
  if (header % mod_header_align)
    r.fault("directory header at " + hex(header) + " is not a multiple of 8");
  if (!r.fits(header, sizeof(Mod_header)))
    {
      r.read_fault("directory header at " + hex(header) + " lies outside the file");
      return false;
    }
  Mod_header const hb = read_struct<Mod_header>(r.at(header));
  if (std::memcmp(hb.magic, mod_header_magic, magic_size) != 0)
    r.fault("directory header: wrong magic");
  if (hb.reserved)
    r.fault("directory header: the word at 0x24 is not zero");
  view.num_mods = hb.num_mods;
  uint64_t const mods_ofs = hb.mods_ofs;
  uint64_t const cmdline_at = r.cmdline_at = header + hb.cmdline_ofs;
  if (mods_ofs != sizeof(Mod_header))
    r.fault("directory header: records at offset " + hex(mods_ofs) + " from the header, not directly behind it (56)");
  // (more records than the loader takes are not read: a count of up to 2^32-1 over a large
  // file would take every record's data digest, for minutes)
  bool const too_many = r.too_many = view.num_mods > mod_count_limit;
  if (too_many)
    r.read_fault("directory: " + std::to_string(view.num_mods) + " modules, more than the loader takes ("
                 + std::to_string(mod_count_limit) + "): the records are not read");
  view.cmdline = r.string_at(cmdline_at);
  if (!view.cmdline)
    r.read_fault("loader command line at " + hex(cmdline_at) + " does not end inside the file");
  r.strings_end = view.cmdline ? cmdline_at + view.cmdline->size() + 1 : 0;
  r.records = header + mods_ofs;
  return true;
}

// The records, as far as they lie in the file.
void read_records(Reader &r)
{
  Image_view &view = r.view;
  Byte_view const file = r.file;
  uint64_t const records = r.records;
  std::string fault;
  for (uint32_t i = 0; i < view.num_mods && !r.too_many; ++i)
    {
      uint64_t rec = records + sizeof(Mod_info) * i;
      if (!r.fits(rec, sizeof(Mod_info)))
        {
          r.read_fault("module records from index " + std::to_string(i) + " on lie outside the file ("
                       + std::to_string(view.num_mods) + " declared)");
          break;
        }
      uint8_t const *p = r.at(rec);
      Mod_info const mi = read_struct<Mod_info>(p);
      Module_view m;
      m.index = i;
      m.record = rec;
      m.kind = mi.kind();
      m.start = rec + mi.start_ofs;
      m.size = mi.size;
      m.size2 = mi.size2;
      std::optional<std::string> Module_view::*const dest[] = { &Module_view::name, &Module_view::cmdline,
                                                                 &Module_view::digest1, &Module_view::digest2 };
      for (unsigned k = 0; k < 4; ++k)
        {
          Mod_string const &s = mod_strings[k];
          uint64_t at = rec + mod_field(p, s.field);
          m.*dest[k] = r.string_at(at);
          if (!(m.*dest[k]))
            r.read_fault(module_label(m) + ": " + s.what + " at " + hex(at) + " does not end inside the file");
          else
            r.strings_end = std::max(r.strings_end, at + (m.*dest[k])->size() + 1);
        }
      if (std::memcmp(mi.magic, mod_info_magic, magic_size) != 0)
        r.fault(module_label(m) + ": wrong record magic");
      m.data_in_file = r.fits(m.start, m.size);
      if (!m.data_in_file)
        r.read_fault(module_label(m) + ": data " + hex(m.start) + "+" + hex(m.size) + " lie outside the file");
      uint64_t attr_at = rec + mi.attr_ofs;
      if (has_attr_magic(file, attr_at))
        {
          m.attr_list = attr_at;
          std::optional<Attr_list> al = decode_attrs(file, attr_at, fault);
          if (al)
            {
              m.attrs = al->attrs;
              m.attr_end = al->end;
            }
          else
            r.read_fault(module_label(m) + ": " + fault);
        }
      view.modules.push_back(std::move(m));
    }
}

// The rules of each record.
void check_records(Reader &r)
{
  Image_view const &view = r.view;
  std::string const empty_digest = md5_hex(nullptr, 0);
  for (Module_view const &m : view.modules)
    {
      std::string const label = module_label(m);
      if (m.size == 0)
        r.fault(label + ": size 0 (the loader stops on empty modules)");
      if (m.size2 != m.size)
        r.fault(label + ": second size " + std::to_string(m.size2) + " differs from the size " + std::to_string(m.size));
      if (m.name && m.cmdline)
        {
          std::string first = m.cmdline->substr(0, m.cmdline->find(' '));
          if (first != *m.name)
            r.fault(label + ": command line '" + *m.cmdline + "' does not start with the module's name");
        }
      if (m.digest1 && *m.digest1 != empty_digest)
        r.fault(label + ": first digest '" + *m.digest1 + "' is not the MD5 of empty input (" + empty_digest + ")");
      if (m.digest_state() == "BAD")
        r.fault(label + ": digest mismatch: stored '" + *m.digest2 + "', data have '" + *m.data_md5 + "'");
      if (m.attrs)
        for (Attr const &a : *m.attrs)
          {
            std::string piece;
            if (a.key == "nodes" && !nodes_value_valid(a.value, piece))
              r.fault(label + ": invalid 'nodes' range '" + piece + "'");
          }
    }
}

// Placement: the attribute lists behind the records, then the strings in directory order,
// then the data on 4096-byte boundaries in directory order (check_data_placement); the last
// module ends the image.
void check_string_placement(Reader &r)
{
  Image_view const &view = r.view;
  uint64_t const records = r.records, cmdline_at = r.cmdline_at;
  if (view.modules.size() == view.num_mods && view.cmdline)
    {
      uint64_t pos = records + sizeof(Mod_info) * view.num_mods;
      bool in_order = true;
      for (Module_view const &m : view.modules)
        if (m.attr_list && in_order)
          {
            if (*m.attr_list != pos)
              {
                r.fault(module_label(m) + ": attribute list at " + hex(*m.attr_list) + ", expected at " + hex(pos)
                        + " (the lists follow the records in directory order)");
                in_order = false;
              }
            else if (m.attrs)
              pos = m.attr_end;
            else
              in_order = false;
          }
      if (in_order && cmdline_at != pos)
        {
          r.fault("loader command line at " + hex(cmdline_at) + ", expected at " + hex(pos)
                  + " (the strings follow the records and attribute lists)");
          in_order = false;
        }
      pos = cmdline_at + view.cmdline->size() + 1;
      for (Module_view const &m : view.modules)
        {
          if (!in_order)
            break;
          uint8_t const *p = r.at(m.record);
          std::optional<std::string> const *const strs[] = { &m.name, &m.cmdline, &m.digest1, &m.digest2 };
          for (unsigned k = 0; k < 4; ++k)
            {
              uint64_t at = m.record + mod_field(p, mod_strings[k].field);
              std::optional<std::string> const &str = *strs[k];
              if (!str || at != pos)
                {
                  if (str)
                    r.fault(module_label(m) + ": " + mod_strings[k].what + " at " + hex(at) + ", expected at "
                            + hex(pos) + " (the strings are not in directory order)");
                  in_order = false;
                  break;
                }
              pos += str->size() + 1;
            }
        }
    }
}

// The data of the modules: on 4096-byte boundaries in directory order behind the strings, the
// last module ending the image (or its padding to the file alignment).
void check_data_placement(Reader &r)
{
  Image_view const &view = r.view;
  uint64_t end = r.strings_end;
  for (Module_view const &m : view.modules)
    {
      if (m.start % module_align)
        r.fault(module_label(m) + ": data at " + hex(m.start) + " not on a 4096-byte boundary");
      if (!m.data_in_file)
        continue;
      if (m.start < end)
        r.fault(module_label(m) + ": data at " + hex(m.start) + " lie before " + hex(end)
                + (m.index ? ", the end of the module before it" : ", the end of the directory"));
      end = std::max(end, m.start + m.size);
    }
  bool all_data = std::all_of(view.modules.begin(), view.modules.end(), [](Module_view const &m) { return m.data_in_file; });
  if (view.modules.size() == view.num_mods && all_data && end <= r.size && end != r.size)
    {
      bool padding = r.pe && r.pe->file_alignment && r.size == align_up(end, r.pe->file_alignment)
                     && std::all_of(r.file.begin() + end, r.file.begin() + r.size, [](uint8_t b) { return b == 0; });
      if (!padding)
        r.fault(std::string(view.modules.empty() ? "the directory" : "the last module")
                + " does not end the image: " + std::to_string(r.size - end) + " bytes follow it");
    }
}

// What the loader makes of the directory: the same check, over the part of the file that a
// firmware loads (the sections' data as the PE/COFF header describes them), at file offsets
// (the image loaded at an address of RAM, where no offset but one that wraps reaches 0).
void check_as_the_loader(Reader &r)
{
  Pe_extent const pe_ext = pe_extent(r.file.data(), r.size);
  if (pe_ext.loaded && !r.refused)
    {
      Image_extent const extent{ 0, std::min<uint64_t>(pe_ext.loaded, r.size), r.file.data(),
                                 0 - loader_view_base };
      std::string message;
      Fault_sink const append = [](void *to, int index, char const *name, char const *format, va_list args) {
        char buf[512];
        std::string &m = *static_cast<std::string *>(to);
        if (index >= 0)
          {
            std::snprintf(buf, sizeof buf, name ? fault_named_prefix : fault_record_prefix, index, name);
            m += buf;
          }
        std::vsnprintf(buf, sizeof buf, format, args);
        m += buf;
      };
      if (!check_directory(r.header, extent, append, &message).ok)
        r.fault("the loader stops: " + message);
    }
}

}

Image_view inspect_image(Byte_view file, Data_digests digests)
{
  Image_view view;
  std::string pe_fault;
  std::optional<Pe_header> pe = parse_pe(file, pe_fault);
  Reader r(file, view, pe ? content_end(file, *pe) : file.size(), pe);
  read_pe(r);
  std::optional<uint64_t> const info = find_info_block(r);
  if (!info || !read_info_block(r, *info))
    return view;
  read_image_attrs(r);
  if (!read_directory_header(r))
    return view;
  read_records(r);
  if (digests == Data_digests::computed)
    take_data_digests(file, view.modules);
  check_records(r);
  check_string_placement(r);
  check_data_placement(r);
  check_as_the_loader(r);
  return view;
}

}
