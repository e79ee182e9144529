#pragma once
// The rules of the module directory against the image it lies in, as one pure function: the
// loader stops with its message, `zqimage verify` reports it.

#include <stdarg.h>

#include "format.h"

// The image as the firmware loaded it: addresses [begin, end), the byte at begin in memory.
struct Image_extent
{
  uint64_t begin, end;
  unsigned char const *bytes;
  // The address that stands for an absent string: 0 for an image in memory. (An image read
  // at offsets from 0 gives the offset that its load address would turn into 0.)
  uint64_t absent = 0;

  unsigned char const *at(uint64_t addr) const { return bytes + (addr - begin); }
};

struct Directory_check
{
  bool ok;
  uint64_t strings_end;   // when ok: one past the NUL of the highest directory string
};

// Receives the message of a fault as printf would take it, with the index of the record it
// concerns (-1: none) and the record's name (null: not known to be readable).
using Fault_sink = void (*)(void *context, int index, char const *name, char const *format,
                            va_list args);

// The message's start for a record, as the sinks print it ahead of the rest ("%d" the index,
// "%s" the name).
inline constexpr char fault_record_prefix[] = "Module %d: ";
inline constexpr char fault_named_prefix[] = "Module %d '%s': ";

// Everything the loader reads through the directory whose header lies at address header,
// checked before the first use:
// - the header, the records, every directory string (absent when its address computes to 0;
//   otherwise behind the header and ended inside the image) and every module's data inside
//   the image;
// - the directory, from the header to the end of its highest string, is what stays reserved
//   while the modules move: the records lie inside it, and no string covers their start_ofs
//   or attr_ofs, which the move rewrites;
// - every record's attr_ofs leads to four bytes inside the image, and a list behind "ATTR"
//   ends inside the image and covers no start_ofs or attr_ofs either (the loader reserves a
//   list outside the directory where it lies, and one inside a module's data moves with it);
// - no kernel record follows a pager or root task record (the module information record's
//   first entry is taken as the kernel's).
// Messages about a record start with "Module INDEX" (the sink prints it), and name the module
// once its name is known to be readable. The first fault ends the check; its message (no line feed) goes to
// sink, if one is given.
Directory_check check_directory(uint64_t header, Image_extent const &image,
                                Fault_sink sink = nullptr, void *context = nullptr);
