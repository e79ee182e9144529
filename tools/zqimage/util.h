#pragma once
// File input and atomic file output.

#include <string>

#include "format.h"

namespace zqimage {

// Reads a regular file whole; throws Error("cannot read WHAT 'PATH': REASON").
Bytes read_file(std::string const &path, std::string const &what);

// Writes `data` to a temporary file in the folder of `path` and renames it to `path`, so that
// `path` is either untouched or complete. On failure nothing is left behind; throws Error.
void write_file_atomic(std::string const &path, Bytes const &data);

}
