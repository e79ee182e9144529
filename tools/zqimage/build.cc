#include "build.h"

#include <algorithm>
#include <cstring>

#include "attrs.h"
#include "md5.h"
#include "pe.h"
#include "util.h"

namespace zqimage {

std::vector<Bytes> read_modules(Manifest const &m)
{
  std::vector<Bytes> data;
  for (Manifest_module const &mod : m.modules)
    {
      std::string where = m.path + ":" + std::to_string(mod.line) + ": ";
      std::string const too_large = where + "module '" + mod.file
                                    + "' has 4 GiB or more: its size does not fit the record";
      bool large = false;
      try
        {
          // the size is checked before the file is read
          data.push_back(read_file(mod.file, "module", [&](uint64_t size) {
            if ((large = size > 0xffffffff))
              throw Error(too_large);
          }));
        }
      catch (Error const &e)
        {
          throw Error(large ? too_large : where + e.what());
        }
      if (data.back().empty())
        throw Error(where + "module '" + mod.file + "' is empty: the loader stops on modules of size 0");
      if (data.back().size() > 0xffffffff)   // grown while read
        throw Error(too_large);
    }
  return data;
}

void check_output(std::string const &out, std::string const &loader, Manifest const &m)
{
  if (same_file(out, loader))
    throw Error("output '" + out + "' is the loader '" + loader + "': give another -o");
  if (same_file(out, m.path))
    throw Error("output '" + out + "' is the manifest '" + m.path + "': give another -o");
  for (Manifest_module const &mod : m.modules)
    if (same_file(out, mod.file))
      throw Error(m.path + ":" + std::to_string(mod.line) + ": output '" + out
                  + "' is the module '" + mod.file + "': give another -o");
}

std::vector<uint64_t> find_info_magic(Bytes const &file)
{
  std::vector<uint64_t> found;
  if (file.empty())
    return found;
  uint8_t const *const begin = file.data();
  uint8_t const *p = begin;
  size_t left = file.size();
  while (void const *hit = ::memmem(p, left, info_magic, info_magic_len))
    {
      uint8_t const *h = static_cast<uint8_t const *>(hit);
      found.push_back(uint64_t(h - begin));
      left -= size_t(h + 1 - p);
      p = h + 1;
    }
  return found;
}

namespace {

// Where build_image puts everything (file offsets, equal to image offsets).
struct Layout
{
  uint64_t info;                    // the image info block
  uint64_t loader_end;              // end of the loader's file
  uint64_t payload;                 // start of the payload: the image attribute list
  uint64_t header;                  // the directory header
  uint64_t records;                 // the first module record
  std::vector<uint64_t> mod_attrs;  // each module's attribute list, 0 when it has none
  uint64_t strings;                 // the first directory string (the loader's command line)
  uint64_t strings_end;             // one past the last directory string's NUL
  std::vector<uint64_t> data;       // each module's data
  uint64_t end;                     // end of the last module (of the strings when there is none)
  uint64_t file_size;               // `end` padded to the loader's file alignment
};

void put_bytes(Bytes &image, uint64_t off, void const *p, size_t n)
{
  std::memcpy(&image[off], p, n);
}

void put_string(Bytes &image, uint64_t off, std::string const &s)
{
  put_bytes(image, off, s.data(), s.size());
  image[off + s.size()] = 0;
}

}

Bytes build_image(Bytes const &loader, std::string const &loader_name, Manifest const &m,
                  std::vector<Bytes> const &data, std::string const &board)
{
  auto loader_error = [&](std::string const &msg) { return Error(loader_name + ": " + msg); };
  Pe_header pe;
  try
    {
      pe = check_loader_pe(loader);
    }
  catch (Error const &e)
    {
      throw loader_error(e.what());
    }

  std::vector<uint64_t> magics = find_info_magic(loader);
  if (magics.empty())
    throw loader_error("no image info block (magic \"" + std::string(info_magic) + "\" not found)");
  if (magics.size() > 1)
    {
      std::string where;
      for (uint64_t off : magics)
        where += (where.empty() ? "" : ", ") + hex(off);
      throw loader_error(std::to_string(magics.size()) + " image info blocks (at " + where
                         + "): exactly one must exist");
    }
  Layout l;
  l.info = magics[0];
  if (loader.size() - l.info < info_size)
    throw loader_error("image info block at " + hex(l.info) + " runs past the end of the file");
  if (uint32_t pp = get32(&loader[l.info + info::post_processed]))
    throw loader_error("image info block already filled (post_processed " + std::to_string(pp)
                       + "): give the loader as built, not a boot image");

  std::vector<Attr> image_attrs = { { "zqi:PT", board }, { "zqi:uefi", "y" } };
  image_attrs.insert(image_attrs.end(), m.image_attrs.begin(), m.image_attrs.end());
  Bytes image_attr_list = encode_attrs(image_attrs);
  std::vector<Bytes> mod_attr_lists;
  for (Manifest_module const &mod : m.modules)
    mod_attr_lists.push_back(mod.attrs.empty() ? Bytes() : encode_attrs(mod.attrs));

  // Digest strings: the first one is the digest of empty input, the second that of the data.
  std::string const empty_digest = md5_hex(nullptr, 0);
  std::vector<std::string> digests;
  for (Bytes const &d : data)
    digests.push_back(md5_hex(d.data(), d.size()));

  // Placement. The modules' attribute lists lie between the records and the strings, inside
  // the span from the header to the end of the strings that the loader keeps reserved: the
  // loader looks at 'nodes' again after it has moved the modules.
  size_t const n = m.modules.size();
  l.loader_end = loader.size();
  l.payload = align_up(l.loader_end, payload_align);
  l.header = align_up(l.payload + image_attr_list.size(), hdr_align);
  l.records = l.header + hdr_size;
  uint64_t pos = l.records + rec_size * n;
  for (size_t i = 0; i < n; ++i)
    {
      l.mod_attrs.push_back(mod_attr_lists[i].empty() ? 0 : pos);
      pos += mod_attr_lists[i].size();
    }
  l.strings = pos;
  pos += m.cmdline.size() + 1;
  for (size_t i = 0; i < n; ++i)
    pos += m.modules[i].name.size() + 1 + m.modules[i].cmdline().size() + 1 + 2 * (32 + 1);
  l.strings_end = pos;
  for (size_t i = 0; i < n; ++i)
    {
      l.data.push_back(align_up(pos, module_align));
      pos = l.data.back() + data[i].size();
    }
  l.end = pos;
  l.file_size = align_up(l.end, pe.file_alignment);

  if (align_up(l.file_size, pe.section_alignment) > 0xffffffff)
    throw Error("the image would have " + std::to_string(l.file_size) + " bytes: too large for PE/COFF");

  Bytes image(l.file_size, 0);
  std::copy(loader.begin(), loader.end(), image.begin());
  put_bytes(image, l.payload, image_attr_list.data(), image_attr_list.size());

  uint8_t *h = &image[l.header];
  std::memcpy(h, hdr_magic, 32);
  put32(h + hdr::num_mods, uint32_t(n));
  put64(h + hdr::cmdline_ofs, l.strings - l.header);
  put64(h + hdr::mods_ofs, hdr_size);

  uint64_t s = l.strings;
  put_string(image, s, m.cmdline);
  s += m.cmdline.size() + 1;
  for (size_t i = 0; i < n; ++i)
    {
      Manifest_module const &mod = m.modules[i];
      uint64_t r = l.records + rec_size * i;
      uint8_t *p = &image[r];
      auto place = [&](size_t field, std::string const &str) {
        put64(p + field, s - r);
        put_string(image, s, str);
        s += str.size() + 1;
      };
      std::memcpy(p, mod_magic, 32);
      put64(p + rec::flags, mod.kind);
      put64(p + rec::start_ofs, l.data[i] - r);
      put32(p + rec::size, uint32_t(data[i].size()));
      put32(p + rec::size2, uint32_t(data[i].size()));
      place(rec::name_ofs, mod.name);
      place(rec::cmdline_ofs, mod.cmdline());
      place(rec::digest1_ofs, empty_digest);
      place(rec::digest2_ofs, digests[i]);
      if (l.mod_attrs[i])
        {
          put64(p + rec::attr_ofs, l.mod_attrs[i] - r);
          put_bytes(image, l.mod_attrs[i], mod_attr_lists[i].data(), mod_attr_lists[i].size());
        }
      if (!data[i].empty())
        put_bytes(image, l.data[i], data[i].data(), data[i].size());
    }

  uint8_t *info = &image[l.info];
  put32(info + info::word0, info::word0_value);
  put32(info + info::post_processed, info::post_processed_value);
  put32(info + info::word2, info::word2_value);
  put32(info + info::word3, info::word3_value);
  put64(info + info::start_addr, 0);
  put64(info + info::loader_end, l.loader_end);
  put64(info + info::payload_start, l.payload);
  put64(info + info::opt_addr, 0);
  put64(info + info::mod_header_offset, l.header);
  put64(info + info::attr_offset, l.payload);

  try
    {
      extend_pe(image, pe);
    }
  catch (Error const &e)
    {
      throw loader_error(e.what());
    }
  return image;
}

}
