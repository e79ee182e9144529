#pragma once
// Building a boot image: the loader, its filled info block, the payload, the extended header.

#include <string>
#include <vector>

#include "format.h"
#include "manifest.h"

namespace zqimage {

inline constexpr char default_board[] = "zynqmp";

// Reads the files of the manifest's modules; refuses empty ones and ones of 4 GiB or more.
// Throws Error("MANIFEST:LINE: ...").
std::vector<Bytes> read_modules(Manifest const &m);

// Refuses an output that is one of the build's inputs (the loader, the manifest, a module),
// by file identity, before anything is read or written. Throws Error.
void check_output(std::string const &out, std::string const &loader, Manifest const &m);

// The complete image. `loader_name` names the loader in messages. Throws Error.
Bytes build_image(Bytes const &loader, std::string const &loader_name, Manifest const &m,
                  std::vector<Bytes> const &data, std::string const &board);

// Offsets of every occurrence of the info block's 32-byte magic.
std::vector<uint64_t> find_info_magic(Bytes const &file);

}
