#pragma once
// Building a boot image: the loader, its filled info block, the payload, the extended header.

#include <functional>
#include <string>
#include <vector>

#include "bytes.h"
#include "manifest.h"
#include "files.h"

namespace zqimage {

inline constexpr char default_board[] = "zynqmp";

// Opens the files of the manifest's modules; refuses empty ones and ones of 4 GiB or more (by
// their sizes, before anything is read). Throws Error("MANIFEST:LINE: ...").
std::vector<Input_file> open_modules(Manifest const &m);

// The same, read whole.
std::vector<Bytes> read_modules(Manifest const &m);

using Piece_fn = std::function<void(uint8_t const *, size_t)>;

// One module's data for write_image: its size and what hands over its bytes in pieces.
struct Module_data
{
  uint64_t size;
  std::function<void(Piece_fn const &)> read;
};

// The data of open module files (which must outlive the result), or of modules in memory.
std::vector<Module_data> module_data_of(std::vector<Input_file> const &files);
std::vector<Module_data> module_data_of(std::vector<Bytes> const &bytes);

// What write_image wrote: the image's size, each module's size and digest.
struct Built_image
{
  struct Module
  {
    uint64_t size;
    std::string md5;
  };
  uint64_t size = 0;
  std::vector<Module> modules;
};

// Refuses an output that is one of the build's inputs (the loader, the manifest, a module),
// by file identity, before anything is read or written. Throws Error.
void check_output(std::string const &out, std::string const &loader, Manifest const &m);

// Writes the complete image to `out`, each module's data once, as they are read (so that the
// memory taken does not grow with the modules), the modules on `threads` threads at once (0:
// one per core; `out` takes writes from all of them, and so does each module's `read`, one
// thread at a time). The bytes are the same for any number of threads. `loader_name` names
// the loader in messages. Throws Error (a module whose size changes while it is read is one;
// of several failing modules the first in the directory).
Built_image write_image(Bytes const &loader, std::string const &loader_name, Manifest const &m,
                        std::vector<Module_data> const &data, std::string const &board,
                        Output_file &out, unsigned threads = 0);

// The complete image in memory (and what went into it, when `built` is given). Throws Error.
Bytes build_image(Bytes const &loader, std::string const &loader_name, Manifest const &m,
                  std::vector<Bytes> const &data, std::string const &board,
                  Built_image *built = nullptr);

// Offsets of every occurrence of the info block's 32-byte magic.
std::vector<uint64_t> find_info_magic(Byte_view file);

}
