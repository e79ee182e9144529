#include "inspect.h"

#include <algorithm>
#include <cstring>

#include "build.h"
#include "md5.h"
#include "pe.h"
#include "util.h"

namespace zqimage {

std::string Module_view::digest_state() const
{
  if (!digest2 || !data_md5)
    return "?";
  return *digest2 == *data_md5 ? "ok" : "BAD";
}

namespace {

struct Reader
{
  Byte_view file;
  Image_view &view;
  uint64_t size;  // the image's contents: the file without a certificate table at its end

  bool fits(uint64_t off, uint64_t len) const { return off <= size && size - off >= len; }
  uint8_t const *at(uint64_t off) const { return file.data() + off; }

  void fault(std::string const &msg) { view.faults.push_back(msg); }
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

std::string module_label(Module_view const &m)
{
  return "module " + std::to_string(m.index) + (m.name ? " '" + *m.name + "'" : std::string());
}

}

Image_view inspect_image(Byte_view file)
{
  Image_view view;
  std::string pe_fault;
  std::optional<Pe_header> pe = parse_pe(file, pe_fault);
  uint64_t const size = pe ? content_end(file, *pe) : file.size();
  Reader r{ file, view, size };
  for (std::string const &f : check_image_pe(file))
    r.fault(f);

  // The info block: the one whose loader (by its own loader_end) encloses it. Images carried
  // as modules may hold blocks of their own, but never one that lies inside our loader.
  std::vector<uint64_t> magics = find_info_magic(file);
  std::vector<uint64_t> inside;
  for (uint64_t off : magics)
    if (r.fits(off, info_size))
      {
        uint64_t end = get64(r.at(off + info::loader_end)) - get64(r.at(off + info::start_addr));
        if (get32(r.at(off + info::post_processed)) && end >= off + info_size)
          inside.push_back(off);
      }
  if (inside.size() > 1)
    {
      std::string where;
      for (uint64_t off : inside)
        where += (where.empty() ? "" : ", ") + hex(off);
      r.read_fault("image info block: " + std::to_string(inside.size()) + " filled blocks (at " + where
                   + "): exactly one must exist");
      return view;
    }
  if (inside.empty() && magics.size() != 1)
    {
      r.read_fault(magics.empty() ? "image info block: not found"
                                  : "image info block: " + std::to_string(magics.size())
                                        + " blocks found, none filled");
      return view;
    }
  uint64_t const info = inside.empty() ? magics[0] : inside[0];
  if (!r.fits(info, info_size))
    {
      r.read_fault("image info block at " + hex(info) + " runs past the end of the file");
      return view;
    }
  view.info = info;
  uint8_t const *ib = r.at(info);
  // a loader as its build made it: an info block with every field zero
  if (std::all_of(ib + info_magic_len, ib + info_size, [](uint8_t b) { return b == 0; }))
    {
      view.bare_loader = true;
      r.fault("a loader without payload: its image info block was never filled (zqimage build fills it)");
      return view;
    }
  uint64_t const start_addr = get64(ib + info::start_addr);
  uint64_t const loader_end = get64(ib + info::loader_end) - start_addr;
  uint64_t const payload = get64(ib + info::payload_start) - start_addr;
  uint64_t const header = get64(ib + info::mod_header_offset);
  uint64_t const attr_offset = get64(ib + info::attr_offset);
  if (!get32(ib + info::post_processed))
    r.fault("image info block: post_processed is 0 (the block was never filled)");
  if (loader_end < info + info_size || loader_end > size)
    r.fault("image info block: loader end " + hex(loader_end) + " does not lie between the block's end ("
            + hex(info + info_size) + ") and the end of the file");
  if (payload < loader_end || payload >= size)
    r.fault("image info block: payload start " + hex(payload) + " does not lie between the loader's end and the end of the file");
  if (payload % payload_align)
    r.fault("image info block: payload start " + hex(payload) + " is not on a 4096-byte boundary");
  if (attr_offset != payload)
    r.fault("image info block: image attribute list at " + hex(attr_offset) + ", not at the payload start "
            + hex(payload));
  if (!header)
    r.fault("image info block: module directory header offset is 0");

  std::string fault;
  std::optional<Attr_list> ial = decode_attrs(file, attr_offset, fault);
  if (ial)
    {
      view.image_attrs = ial->attrs;
      if (header != align_up(ial->end, hdr_align))
        r.fault("directory header at " + hex(header) + ", not at the next multiple of 8 behind the image attribute list ("
                + hex(align_up(ial->end, hdr_align)) + ")");
    }
  else
    r.read_fault("image attribute list: " + fault);

  // The directory header.
  if (header % hdr_align)
    r.fault("directory header at " + hex(header) + " is not a multiple of 8");
  if (!r.fits(header, hdr_size))
    {
      r.read_fault("directory header at " + hex(header) + " lies outside the file");
      return view;
    }
  uint8_t const *hb = r.at(header);
  if (std::memcmp(hb, hdr_magic, 32) != 0)
    r.fault("directory header: wrong magic");
  if (get32(hb + hdr::reserved))
    r.fault("directory header: the word at 0x24 is not zero");
  view.num_mods = get32(hb + hdr::num_mods);
  uint64_t const mods_ofs = get64(hb + hdr::mods_ofs);
  uint64_t const cmdline_at = header + get64(hb + hdr::cmdline_ofs);
  if (mods_ofs != hdr_size)
    r.fault("directory header: records at offset " + hex(mods_ofs) + " from the header, not directly behind it (56)");
  if (view.num_mods > max_modules)
    r.fault("directory: " + std::to_string(view.num_mods) + " modules, more than the loader takes ("
            + std::to_string(max_modules) + ")");
  view.cmdline = r.string_at(cmdline_at);
  if (!view.cmdline)
    r.read_fault("loader command line at " + hex(cmdline_at) + " does not end inside the file");
  uint64_t strings_end = view.cmdline ? cmdline_at + view.cmdline->size() + 1 : 0;

  // The records, as far as they lie in the file.
  uint64_t const records = header + mods_ofs;
  std::string const empty_digest = md5_hex(nullptr, 0);
  for (uint32_t i = 0; i < view.num_mods; ++i)
    {
      uint64_t rec = records + rec_size * i;
      if (!r.fits(rec, rec_size))
        {
          r.read_fault("module records from index " + std::to_string(i) + " on lie outside the file ("
                       + std::to_string(view.num_mods) + " declared)");
          break;
        }
      uint8_t const *p = r.at(rec);
      Module_view m;
      m.index = i;
      m.record = rec;
      m.kind = unsigned(get64(p + rec::flags) & 7);
      m.start = rec + get64(p + rec::start_ofs);
      m.size = get32(p + rec::size);
      m.size2 = get32(p + rec::size2);
      struct { char const *what; size_t field; std::optional<std::string> Module_view::*dest; } const strs[] = {
        { "name", rec::name_ofs, &Module_view::name },
        { "command line", rec::cmdline_ofs, &Module_view::cmdline },
        { "first digest", rec::digest1_ofs, &Module_view::digest1 },
        { "second digest", rec::digest2_ofs, &Module_view::digest2 },
      };
      for (auto const &s : strs)
        {
          uint64_t at = rec + get64(p + s.field);
          m.*s.dest = r.string_at(at);
          if (!(m.*s.dest))
            r.read_fault(module_label(m) + ": " + s.what + " at " + hex(at) + " does not end inside the file");
          else
            {
              if (at < header)
                r.fault(module_label(m) + ": " + s.what + " at " + hex(at) + " lies before the directory header");
              strings_end = std::max(strings_end, at + (m.*s.dest)->size() + 1);
            }
        }
      if (std::memcmp(p, mod_magic, 32) != 0)
        r.fault(module_label(m) + ": wrong record magic");
      m.data_in_file = r.fits(m.start, m.size);
      if (m.data_in_file)
        {
          Md5 digest;
          for_each_piece(file.subspan(m.start, m.size),
                         [&](uint8_t const *p, size_t n) { digest.update(p, n); });
          m.data_md5 = digest.hex();
        }
      else
        r.read_fault(module_label(m) + ": data " + hex(m.start) + "+" + hex(m.size) + " lie outside the file");
      uint64_t attr_at = rec + get64(p + rec::attr_ofs);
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

  // Rules of each record.
  int first_123 = -1;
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
      if (m.kind >= Kernel && m.kind <= Roottask)
        {
          if (m.kind == Kernel && first_123 >= 0)
            r.fault(label + ": kernel behind module " + std::to_string(first_123) + " of kind "
                    + std::to_string(view.modules[first_123].kind)
                    + " (the loader takes the first of kinds 1-3 as the kernel)");
          if (first_123 < 0)
            first_123 = int(m.index);
        }
    }

  // Placement: the attribute lists behind the records, then the strings in directory order,
  // then the data on 4096-byte boundaries in directory order; the last module ends the image.
  if (view.modules.size() == view.num_mods && view.cmdline)
    {
      uint64_t pos = records + rec_size * view.num_mods;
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
          struct { char const *what; size_t field; std::optional<std::string> const &s; } const strs[] = {
            { "name", rec::name_ofs, m.name },
            { "command line", rec::cmdline_ofs, m.cmdline },
            { "first digest", rec::digest1_ofs, m.digest1 },
            { "second digest", rec::digest2_ofs, m.digest2 },
          };
          for (auto const &s : strs)
            {
              uint64_t at = m.record + get64(p + s.field);
              if (!s.s || at != pos)
                {
                  if (s.s)
                    r.fault(module_label(m) + ": " + s.what + " at " + hex(at) + ", expected at " + hex(pos)
                            + " (the strings are not in directory order)");
                  in_order = false;
                  break;
                }
              pos += s.s->size() + 1;
            }
        }
    }

  uint64_t end = strings_end;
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
  if (view.modules.size() == view.num_mods && all_data && end <= size && end != size)
    {
      bool padding = pe && pe->file_alignment && size == align_up(end, pe->file_alignment)
                     && std::all_of(file.begin() + end, file.begin() + size, [](uint8_t b) { return b == 0; });
      if (!padding)
        r.fault(std::string(view.modules.empty() ? "the directory" : "the last module")
                + " does not end the image: " + std::to_string(size - end) + " bytes follow it");
    }
  return view;
}

}
