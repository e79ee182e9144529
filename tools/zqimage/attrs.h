#pragma once
// Attribute lists: "ATTR", records of tag, key length, value length, key, value, an end byte.

#include <optional>
#include <string>
#include <vector>

#include "bytes.h"

namespace zqimage {

struct Attr
{
  std::string key, value;
  bool operator==(Attr const &) const = default;
};

// The list as this tool writes it: each length in the narrowest of 1, 2, 4, 8 bytes (tag 0x80
// for short keys and values), then a single 0x00.
Bytes encode_attrs(std::vector<Attr> const &attrs);

struct Attr_list
{
  std::vector<Attr> attrs;
  uint64_t end;  // offset one past the end byte
};

// Reads the list at `off` of an untrusted file. The four bytes there must be "ATTR"; a record
// or the end byte reaching past the file fails with `fault` set.
std::optional<Attr_list> decode_attrs(Byte_view file, uint64_t off, std::string &fault);

// Whether the four bytes at `off` lie in the file and are "ATTR".
bool has_attr_magic(Byte_view file, uint64_t off);

// Whether a 'nodes' value is a list the loader reads without complaint, by the loader's own
// grammar (boot_modules/nodes.h: pieces separated by ':', each N or A-B, up to the first NUL).
// Sets `bad_piece` to the first piece that is neither.
bool nodes_value_valid(std::string const &value, std::string &bad_piece);

}
