#pragma once
// Building a boot image: the loader, its filled info block, the payload, the extended header.

#include <string>
#include <vector>

#include "format.h"
#include "manifest.h"

namespace zqimage {

inline constexpr char default_board[] = "zynqmp";

// Where build_image put everything (file offsets, equal to image offsets).
struct Layout
{
  uint64_t info;              // the image info block
  uint64_t loader_end;        // end of the loader's file
  uint64_t payload;           // start of the payload: the image attribute list
  uint64_t header;            // the directory header
  uint64_t records;           // the first module record
  std::vector<uint64_t> mod_attrs;  // each module's attribute list, 0 when it has none
  uint64_t strings;           // the first directory string (the loader's command line)
  uint64_t strings_end;       // one past the last directory string's NUL
  std::vector<uint64_t> data; // each module's data
  uint64_t end;               // end of the last module (of the strings when there is none)
  uint64_t file_size;         // `end` padded to the loader's file alignment
};

// Reads the files of the manifest's modules; refuses empty ones and ones of 4 GiB or more.
// Throws Error("MANIFEST:LINE: ...").
std::vector<Bytes> read_modules(Manifest const &m);

// The complete image. `loader_name` names the loader in messages. Throws Error.
Bytes build_image(Bytes const &loader, std::string const &loader_name, Manifest const &m,
                  std::vector<Bytes> const &data, std::string const &board, Layout *layout = nullptr);

// Offsets of every occurrence of the info block's 32-byte magic.
std::vector<uint64_t> find_info_magic(Bytes const &file);

}
