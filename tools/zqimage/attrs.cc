/*
 * Writes and reads attribute lists in memory and checks the text of one kind of value.
 * encode_attrs and decode_attrs are counterparts: the tag byte of a record tells how wide its two
 * length fields are, so it precedes them. Decoding leaves the record parsing to attr_decode and
 * reports failure through `fault` and an empty result.
 */
#include "attrs.h"

#include <cstring>

#include "boot_modules/nodes.h"

namespace zqimage {

namespace {

// The field takes 2^code bytes, lowest first: 300 with code 1 becomes 2c 01.
void put_length(Bytes &out, uint64_t len, unsigned code)
{
  for (unsigned i = 0; i < (1u << code); ++i)
    out.push_back(uint8_t(len >> (8 * i)));
}

}

Bytes encode_attrs(std::vector<Attr> const &attrs)
{
  Bytes out(attr_magic, attr_magic + attr_magic_size);
  for (Attr const &a : attrs)
    {
      unsigned k = attr_length_code(a.key.size()), v = attr_length_code(a.value.size());
      out.push_back(attr_tag(k, v));
      put_length(out, a.key.size(), k);
      put_length(out, a.value.size(), v);
      out.insert(out.end(), a.key.begin(), a.key.end());
      out.insert(out.end(), a.value.begin(), a.value.end());
    }
  out.push_back(attr_end_byte);
  return out;
}

bool has_attr_magic(Byte_view file, uint64_t off)
{
  // Comparing off with the size first keeps the subtraction from wrapping and the memcmp inside
  // the file.
  return off <= file.size() && file.size() - off >= attr_magic_size
         && std::memcmp(&file[off], attr_magic, attr_magic_size) == 0;
}

std::optional<Attr_list> decode_attrs(Byte_view file, uint64_t off, std::string &fault)
{
  if (!has_attr_magic(file, off))
    {
      fault = "no \"ATTR\" magic at " + hex(off);
      return std::nullopt;
    }
  Attr_list list;
  uint8_t const *const end = file.data() + file.size();
  Attr_record r;
  // The `break` below leaves only the switch, so the loop moves on to r.next after a record; the
  // other outcomes return.
  for (uint8_t const *p = file.data() + off + attr_magic_size;; p = r.next)
    switch (attr_decode(p, end, &r))
      {
      case Attr_step::Record:
        // Built from pointer and length, so NUL bytes inside a key or value survive.
        list.attrs.push_back({ std::string(reinterpret_cast<char const *>(r.key), r.key_length),
                               std::string(reinterpret_cast<char const *>(r.value), r.value_length) });
        break;
      case Attr_step::End:
        // p still points at the end byte here, hence the 1.
        list.end = uint64_t(p - file.data()) + 1;
        return list;
      case Attr_step::Overrun:
        fault = "attribute list at " + hex(off) + " runs past the end of the file";
        return std::nullopt;
      }
}

bool nodes_value_valid(std::string const &value, std::string &bad_piece)
{
  // as the loader reads it: up to its first NUL byte
  char const *const p = value.c_str(), *const end = p + strnlen(p, value.size());
  Nodes_piece bad;
  if (walk_nodes(p, end, [](uint32_t, uint32_t) { return false; }, &bad))
    return true;
  bad_piece.assign(bad.begin, bad.end);
  return false;
}

}
