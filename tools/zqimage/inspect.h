#pragma once
// Reading a boot image that nobody vouches for: every offset is checked against the file
// before use (64-bit sums wrap as the loader's do), and every broken rule becomes a fault.

#include <optional>
#include <string>
#include <vector>

#include "attrs.h"
#include "bytes.h"

namespace zqimage {

struct Module_view
{
  unsigned index;
  uint64_t record;  // file offset of the record
  unsigned kind;    // bits 0-2 of the flags
  uint64_t start;   // file offset of the data (record + start_ofs, wrapping)
  uint32_t size, size2;
  bool data_in_file = false;
  std::optional<std::string> name, cmdline, digest1, digest2;
  std::optional<uint64_t> attr_list;  // file offset of the list when "ATTR" is there
  std::optional<std::vector<Attr>> attrs;
  uint64_t attr_end = 0;              // one past the list's end byte, when it was read
  std::optional<std::string> data_md5;  // when the data lie in the file

  // "ok" when the second digest matches the data, "BAD" when not, "?" when either is unreadable.
  std::string digest_state() const;
};

struct Image_view
{
  std::vector<std::string> read_faults;  // what could not be read from the file
  std::vector<std::string> faults;       // every fault found, the read faults included

  std::optional<uint64_t> info;  // file offset of the image info block
  bool bare_loader = false;      // the block is unfilled: a loader without payload
  std::optional<std::vector<Attr>> image_attrs;
  std::optional<std::string> cmdline;
  uint32_t num_mods = 0;
  std::vector<Module_view> modules;  // those whose records lie in the file
};

// Every rule of this tool's layout, and the loader's own check of the directory (its message
// becomes a fault "the loader stops: ..."), which runs as for an image loaded here.
inline constexpr uint64_t loader_view_base = 0x10000000;

// Whether inspect_image takes the MD5 digests of the modules' data (a pass over all of them); when
// skipped, the data are not read: their digest state is "?", no digest fault is found.
enum class Data_digests { computed, skipped };

Image_view inspect_image(Byte_view file, Data_digests digests = Data_digests::computed);

}
