#pragma once
// File input (whole, in pieces, or mapped) and atomic file output (whole or produced piece by
// piece). Files of any size pass through in pieces, so that the tool's memory does not grow
// with them.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "bytes.h"

namespace zqimage {

// The pieces in which files and mapped ranges are handed on (for_each_piece, Input_file).
inline constexpr size_t piece_size = size_t(1) << 20;

// A regular file opened for reading, with the checks of read_file: throws Error("cannot read
// WHAT 'PATH': REASON").
class Input_file
{
public:
  Input_file(std::string const &path, std::string const &what);
  ~Input_file();
  Input_file(Input_file &&other) noexcept;
  Input_file(Input_file const &) = delete;
  Input_file &operator=(Input_file const &) = delete;

  uint64_t size() const { return _size; }

  // Hands fn the file's bytes in order, piece_size bytes at most at a time. Throws Error when
  // reading fails or the file no longer has size() bytes.
  void read_pieces(std::function<void(uint8_t const *, size_t)> const &fn) const;

private:
  std::string _path, _what;
  int _fd;
  uint64_t _size;
  Error fail(std::string const &reason) const;
};

// A regular file mapped read-only (the checks of read_file; throws the same errors). Its pages
// are read when first touched; passes over large parts go through for_each_piece.
class Mapped_file
{
public:
  Mapped_file(std::string const &path, std::string const &what);
  ~Mapped_file();
  Mapped_file(Mapped_file const &) = delete;
  Mapped_file &operator=(Mapped_file const &) = delete;

  Byte_view bytes() const { return { _data, _size }; }
  // The file's descriptor, open while the mapping lives (-1 for an empty file).
  int fd() const { return _fd; }

private:
  uint8_t const *_data;
  size_t _size;
  int _fd;
};

// Hands fn `range` in order, piece_size bytes at most at a time. Where the range lies in a
// Mapped_file, each piece's whole pages leave the tool's memory once fn is done with them (the
// page cache keeps them), so that one pass over a file of any size takes one piece of memory.
void for_each_piece(Byte_view range, std::function<void(uint8_t const *, size_t)> const &fn);

// Reads a regular file whole; throws Error("cannot read WHAT 'PATH': REASON"). Anything else
// (a FIFO, a device, a folder) is refused before it is opened, so that nothing blocks.
// check_size, when given, sees the file's size before anything is read (and may throw).
Bytes read_file(std::string const &path, std::string const &what,
                std::function<void(uint64_t)> const &check_size = {});

// How write_file_atomic makes its file: `any` takes an unnamed file (O_TMPFILE) where the
// file system has them and a named temporary file elsewhere; `named` always the latter.
enum class Atomic_write { any, named };

// Where write_file_atomic's producer puts the file's bytes: at any offset, in any order (bytes
// never written read as zero). Throws Error("cannot write 'PATH': REASON").
class Output_file
{
public:
  virtual void write_at(uint64_t offset, uint8_t const *data, size_t size) = 0;

protected:
  ~Output_file() = default;
};

// write_file_atomic with the file's bytes from `produce`, which gets the file to write to (its
// Error ends the write as a failure of the output would).
void write_file_atomic(std::string const &path, std::function<void(Output_file &)> const &produce,
                       Atomic_write how = Atomic_write::any);

// Writes `data` so that `path` is either untouched or complete: into an unnamed file in the
// folder of `path` (nothing is left behind even when the tool is killed), or where the file
// system lacks those into a temporary file ".zqimage.XXXXXX" beside it (removed on failure and
// on SIGINT, SIGTERM, SIGHUP, SIGQUIT and SIGPIPE), then renamed to `path`. A symbolic link is
// followed: the file it names is replaced in its own folder, the link stays (a link to nothing
// is refused). A folder is refused. Any other existing file that is not a regular one (a FIFO,
// a device) is written in place, from its start, and never replaced. A file-size limit is a
// failure like a full disk. Throws Error("cannot write 'PATH': REASON").
void write_file_atomic(std::string const &path, Bytes const &data,
                       Atomic_write how = Atomic_write::any);

// Makes the new file `file` with `data` (synced): false when something of that name exists
// (nothing written then). Throws Error("cannot write 'PATH': REASON"); the caller removes a
// file that it left incomplete.
bool write_new_file(std::string const &file, Byte_view data, std::string const &path);

// Writes the files names[i] with data[i] into the folder `dir` (made when missing; its parent
// must exist), all or none: into a new folder "DIR/.zqimage.XXXXXX" first, and once every file
// is complete renamed into `dir` (replacing files of those names). On a failure, and on
// SIGINT, SIGTERM, SIGHUP, SIGQUIT and SIGPIPE, what was written is removed, and `dir` when it
// was made. The names must differ (two that the file system takes for one are a failure).
// Throws Error("cannot write 'DIR/NAME': REASON").
void write_new_files(std::string const &dir, std::vector<std::string> const &names,
                     std::vector<Byte_view> const &data);

// Whether both paths name one existing file (the same device and inode).
bool same_file(std::string const &a, std::string const &b);

// Refuses an output that would overwrite an input: throws Error("output 'OUT' is the WHAT 'IN':
// give another OPTION") when `out` and `in` name one existing file.
void refuse_output_over(std::string const &out, std::string const &what, std::string const &in,
                        std::string const &option = "-o");

}
