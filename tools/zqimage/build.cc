#include "build.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <cstring>

#include "attrs.h"
#include "md5.h"
#include "pe.h"
#include "files.h"

namespace zqimage {

std::vector<Input_file> open_modules(Manifest const &m)
{
  std::vector<Input_file> files;
  for (Manifest_module const &mod : m.modules)
    {
      std::string where = m.path + ":" + std::to_string(mod.line) + ": ";
      try
        {
          files.emplace_back(mod.file, "module");
        }
      catch (Error const &e)
        {
          throw Error(where + e.what());
        }
      if (files.back().size() > 0xffffffff)
        throw Error(where + "module '" + mod.file + "' has 4 GiB or more: its size does not fit the record");
      if (files.back().size() == 0)
        throw Error(where + "module '" + mod.file + "' is empty: the loader stops on modules of size 0");
    }
  return files;
}

std::vector<Module_data> module_data_of(std::vector<Input_file> const &files)
{
  std::vector<Module_data> data;
  for (Input_file const &f : files)
    data.push_back({ f.size(), [&f](Piece_fn const &fn) { f.read_pieces(fn); } });
  return data;
}

std::vector<Module_data> module_data_of(std::vector<Bytes> const &bytes)
{
  std::vector<Module_data> data;
  for (Bytes const &b : bytes)
    data.push_back({ b.size(), [&b](Piece_fn const &fn) { fn(b.data(), b.size()); } });
  return data;
}

std::vector<Bytes> read_modules(Manifest const &m)
{
  std::vector<Bytes> data;
  for (Input_file const &f : open_modules(m))
    {
      data.emplace_back();
      data.back().reserve(size_t(f.size()));
      f.read_pieces([&](uint8_t const *p, size_t n) { data.back().insert(data.back().end(), p, p + n); });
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

std::vector<uint64_t> find_info_magic(Byte_view file)
{
  // piece by piece; a piece's search runs into the next one by a magic's length less one
  std::vector<uint64_t> found;
  uint8_t const *const begin = file.data(), *const end = file.data() + file.size();
  for_each_piece(file, [&](uint8_t const *piece, size_t n) {
    uint8_t const *p = piece, *const last = piece + n;
    uint8_t const *const stop = std::min<uint8_t const *>(end, last + sizeof image_info_magic - 1);
    while (p < last)
      {
        void const *hit = ::memmem(p, size_t(stop - p), image_info_magic, sizeof image_info_magic);
        if (!hit || static_cast<uint8_t const *>(hit) >= last)
          break;
        uint8_t const *h = static_cast<uint8_t const *>(hit);
        found.push_back(uint64_t(h - begin));
        p = h + 1;
      }
  });
  return found;
}

namespace {

// Where build_image puts everything (file offsets, equal to image offsets).
struct Layout
{
  uint64_t info;                    // the image info block
  uint64_t loader_end;              // end of the loader's image (zeros behind its file)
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

using Loader_error = std::function<Error(std::string const &)>;

// The file offset of the loader's one image info block, as its build left it (unfilled).
uint64_t find_loader_info(Bytes const &loader, Loader_error const &loader_error)
{
  std::vector<uint64_t> magics = find_info_magic(loader);
  if (magics.empty())
    throw loader_error("no image info block (magic \"" + std::string(image_info_magic) + "\" not found)");
  if (magics.size() > 1)
    {
      std::string where;
      for (uint64_t off : magics)
        where += (where.empty() ? "" : ", ") + hex(off);
      throw loader_error(std::to_string(magics.size()) + " image info blocks (at " + where
                         + "): exactly one must exist");
    }
  uint64_t const info = magics[0];
  if (loader.size() - info < sizeof(Image_info))
    throw loader_error("image info block at " + hex(info) + " runs past the end of the file");
  if (uint32_t pp = read_struct<Image_info>(&loader[info]).post_processed)
    throw loader_error("image info block already filled (post_processed " + std::to_string(pp)
                       + "): give the loader as built, not a boot image");
  return info;
}

// Placement. The modules' attribute lists lie between the records and the strings, inside
// the span from the header to the end of the strings that the loader keeps reserved: the
// loader looks at 'nodes' again after it has moved the modules.
Layout place(uint64_t info, uint64_t loader_end, Pe_header const &pe, Manifest const &m,
             std::vector<Module_data> const &data, size_t image_attr_size, std::vector<Bytes> const &mod_attr_lists)
{
  Layout l;
  l.info = info;
  size_t const n = m.modules.size();
  l.loader_end = loader_end;
  l.payload = align_up(l.loader_end, payload_align);
  l.header = align_up(l.payload + image_attr_size, mod_header_align);
  l.records = l.header + sizeof(Mod_header);
  uint64_t pos = l.records + sizeof(Mod_info) * n;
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
      pos = l.data.back() + data[i].size;
    }
  l.end = pos;
  l.file_size = align_up(l.end, pe.file_alignment);

  if (align_up(l.file_size, pe.section_alignment) > 0xffffffff)
    throw Error("the image would have " + std::to_string(l.file_size) + " bytes: too large for PE/COFF");
  return l;
}

// The data go to the file piece by piece, each module's digest (into `digests`; and the PE
// checksum, when the loader has one, returned) taken on the way, zeros between them and up to
// the file's end. Modules go to as many threads as there are cores (or `threads`), one module
// at a time on each: each thread holds one piece.
Pe_checksum write_module_data(Layout const &l, Pe_header const &pe, Manifest const &m,
                              std::vector<Module_data> const &data, Output_file &out, unsigned threads,
                              std::vector<std::string> &digests)
{
  size_t const n = m.modules.size();
  static uint8_t const zeros[4096] = {};
  auto write_zeros = [&](uint64_t from, uint64_t to) {
    for (; from < to; from += std::min<uint64_t>(to - from, sizeof zeros))
      out.write_at(from, zeros, size_t(std::min<uint64_t>(to - from, sizeof zeros)));
  };
  auto module_error = [&](size_t i, char const *what) {
    return Error(m.path + ":" + std::to_string(m.modules[i].line) + ": module '" + m.modules[i].file + "' " + what);
  };
  std::vector<Pe_checksum> sums(n);
  std::vector<std::exception_ptr> failed(n);
  std::atomic<size_t> next{ 0 };
  std::atomic<bool> stop{ false };
  auto work = [&] {
    for (size_t i; !stop && (i = next++) < n;)
      try
        {
          Md5 digest;
          uint64_t const end = l.data[i] + data[i].size;
          uint64_t at = l.data[i];
          data[i].read([&](uint8_t const *p, size_t k) {
            if (k > end - at)
              throw module_error(i, "grew while it was read");
            if (stop)
              throw Error("stopped");
            digest.update(p, k);
            if (pe.checksum)
              sums[i].add(at, p, k);
            out.write_at(at, p, k);
            at += k;
          });
          if (at != end)
            throw module_error(i, "shrank while it was read");
          digests[i] = digest.hex();
          write_zeros(end, i + 1 < n ? l.data[i + 1] : l.file_size);
        }
      catch (...)
        {
          failed[i] = std::current_exception();
          stop = true;
        }
  };
  if (!threads)
    threads = std::max(1u, std::thread::hardware_concurrency());
  std::vector<std::thread> pool;
  for (unsigned t = 1; t < std::min<size_t>(threads, n); ++t)
    pool.emplace_back(work);
  work();
  for (std::thread &t : pool)
    t.join();
  // the failure of the first module that failed by itself (the others' only stopped)
  for (std::exception_ptr const &e : failed)
    if (e)
      try
        {
          std::rethrow_exception(e);
        }
      catch (Error const &x)
        {
          if (std::string(x.what()) != "stopped")
            throw;
        }
  Pe_checksum data_sum;
  for (Pe_checksum const &sum : sums)
    data_sum.add(sum);
  return data_sum;
}

// The part in front of the first module's data: the loader, the image attribute list, the
// directory header, the records with their attribute lists, the strings.
Bytes directory_part(Layout const &l, Bytes const &loader, Manifest const &m, std::vector<Module_data> const &data,
                     Bytes const &image_attr_list, std::vector<Bytes> const &mod_attr_lists,
                     std::vector<std::string> const &digests)
{
  size_t const n = m.modules.size();
  // Digest strings: the first one is the digest of empty input, the second that of the data.
  std::string const empty_digest = md5_hex(nullptr, 0);
  Bytes image(n ? l.data[0] : l.file_size, 0);
  std::copy(loader.begin(), loader.end(), image.begin());
  put_bytes(image, l.payload, image_attr_list.data(), image_attr_list.size());

  Mod_header h{};
  std::memcpy(h.magic, mod_header_magic, magic_size);
  h.num_mods = uint32_t(n);
  h.cmdline_ofs = l.strings - l.header;
  h.mods_ofs = sizeof(Mod_header);
  write_struct(&image[l.header], h);

  uint64_t s = l.strings;
  put_string(image, s, m.cmdline);
  s += m.cmdline.size() + 1;
  for (size_t i = 0; i < n; ++i)
    {
      Manifest_module const &mod = m.modules[i];
      uint64_t const r = l.records + sizeof(Mod_info) * i;
      auto place = [&](std::string const &str) {
        uint64_t const ofs = s - r;
        put_string(image, s, str);
        s += str.size() + 1;
        return ofs;
      };
      Mod_info rec{};
      std::memcpy(rec.magic, mod_info_magic, magic_size);
      rec.flags = mod.kind;
      rec.start_ofs = l.data[i] - r;
      rec.size = rec.size2 = uint32_t(data[i].size);
      rec.name_ofs = place(mod.name);
      rec.cmdline_ofs = place(mod.cmdline());
      rec.digest1_ofs = place(empty_digest);
      rec.digest2_ofs = place(digests[i]);
      if (l.mod_attrs[i])
        {
          rec.attr_ofs = l.mod_attrs[i] - r;
          put_bytes(image, l.mod_attrs[i], mod_attr_lists[i].data(), mod_attr_lists[i].size());
        }
      write_struct(&image[r], rec);
    }
  return image;
}

// The image info block filled; it keeps its magic from the loader's build.
void fill_info_block(Bytes &image, Layout const &l)
{
  Image_info info = read_struct<Image_info>(&image[l.info]);
  info.reserved0 = image_info_word0;
  info.post_processed = image_info_post_processed;
  info.reserved1 = image_info_word2;
  info.reserved2 = image_info_word3;
  info.start_addr = 0;
  info.loader_end = l.loader_end;
  info.payload_start = l.payload;
  info.opt_addr = 0;
  info.mod_header_offset = l.header;
  info.attr_offset = l.payload;
  write_struct(&image[l.info], info);
}

}

Built_image write_image(Bytes const &loader, std::string const &loader_name, Manifest const &m,
                        std::vector<Module_data> const &data, std::string const &board,
                        Output_file &out, unsigned threads)
{
  Loader_error const loader_error = [&](std::string const &msg) { return Error(loader_name + ": " + msg); };
  Pe_header pe;
  try
    {
      pe = check_loader_pe(loader);
    }
  catch (Error const &e)
    {
      throw loader_error(e.what());
    }
  uint64_t const info = find_loader_info(loader, loader_error);

  std::vector<Attr> image_attrs = { { "zqi:PT", board }, { "zqi:uefi", "y" } };
  image_attrs.insert(image_attrs.end(), m.image_attrs.begin(), m.image_attrs.end());
  Bytes image_attr_list = encode_attrs(image_attrs);
  std::vector<Bytes> mod_attr_lists;
  for (Manifest_module const &mod : m.modules)
    mod_attr_lists.push_back(mod.attrs.empty() ? Bytes() : encode_attrs(mod.attrs));
  Layout const l = place(info, loader_image_end(pe, loader.size()), pe, m, data, image_attr_list.size(), mod_attr_lists);

  // the data first, then the part in front of them (made in memory), with the data's digests
  std::vector<std::string> digests(data.size(), std::string(32, '0'));
  Pe_checksum const data_sum = write_module_data(l, pe, m, data, out, threads, digests);
  Bytes image = directory_part(l, loader, m, data, image_attr_list, mod_attr_lists, digests);
  fill_info_block(image, l);
  try
    {
      extend_pe(image, l.file_size, pe, data_sum);
    }
  catch (Error const &e)
    {
      throw loader_error(e.what());
    }
  out.write_at(0, image.data(), image.size());

  Built_image built;
  built.size = l.file_size;
  for (size_t i = 0; i < m.modules.size(); ++i)
    built.modules.push_back({ data[i].size, digests[i] });
  return built;
}

namespace {

// The image in memory.
class Bytes_output : public Output_file
{
public:
  Bytes image;
  std::mutex lock;
  void write_at(uint64_t offset, uint8_t const *data, size_t size) override
  {
    std::lock_guard<std::mutex> hold(lock);
    if (image.size() < offset + size)
      image.resize(offset + size);
    std::copy(data, data + size, image.begin() + ptrdiff_t(offset));
  }
};

}

Bytes build_image(Bytes const &loader, std::string const &loader_name, Manifest const &m,
                  std::vector<Bytes> const &data, std::string const &board, Built_image *built)
{
  Bytes_output out;
  Built_image b = write_image(loader, loader_name, m, module_data_of(data), board, out);
  if (built)
    *built = std::move(b);
  return std::move(out.image);
}

}
