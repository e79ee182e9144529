#pragma once
// File input and atomic file output.

#include <cstdint>
#include <functional>
#include <string>

#include "format.h"

namespace zqimage {

// Reads a regular file whole; throws Error("cannot read WHAT 'PATH': REASON"). Anything else
// (a FIFO, a device, a folder) is refused before it is opened, so that nothing blocks.
// check_size, when given, sees the file's size before anything is read (and may throw).
Bytes read_file(std::string const &path, std::string const &what,
                std::function<void(uint64_t)> const &check_size = {});

// How write_file_atomic makes its file: `any` takes an unnamed file (O_TMPFILE) where the
// file system has them and a named temporary file elsewhere; `named` always the latter.
enum class Atomic_write { any, named };

// Writes `data` so that `path` is either untouched or complete: into an unnamed file in the
// folder of `path` (nothing is left behind even when the tool is killed), or where the file
// system lacks those into a temporary file beside it (removed on failure and on SIGINT,
// SIGTERM, SIGHUP, SIGQUIT and SIGPIPE), then renamed to `path`. A file-size limit is a
// failure like a full disk. Throws Error("cannot write 'PATH': REASON").
void write_file_atomic(std::string const &path, Bytes const &data,
                       Atomic_write how = Atomic_write::any);

// Whether both paths name one existing file (the same device and inode).
bool same_file(std::string const &a, std::string const &b);

}
