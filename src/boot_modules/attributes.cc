// Module attributes: the lookups of a key, the 'nodes' grammar and the "reloc" request.

#include "attributes.h"

#include <stdio.h>
#include <string.h>

#include "directory.h"
#include "provider.h"

bool find_attr(unsigned char const *attrs, unsigned char const *end, char const *key,
               Attr_value *value)
{
  uint64_t const key_length = strlen(key);
  Attr_record r;
  for (unsigned char const *p = attrs; attr_decode(p, end, &r) == Attr_step::Record; p = r.next)
    {
      if (r.key_length != key_length || memcmp(r.key, key, key_length) != 0)
        continue;
      value->data = reinterpret_cast<char const *>(r.value);
      value->length = r.value_length;
      return true;
    }
  return false;
}

bool find_attr(unsigned char const *attrs, char const *key, Attr_value *value)
{
  uint64_t const a = phys_addr(attrs);
  unsigned char const *const end = a < image_extent_end
                                     ? attrs + (image_extent_end - a)
                                     : reinterpret_cast<unsigned char const *>(~uintptr_t(0));
  return find_attr(attrs, end, key, value);
}

bool module_wants_reloc(Module const &module)
{
  Attr_value v;
  return module.attrs && find_attr(module.attrs, "reloc", &v) && v.length > 0;
}

// --- the 'nodes' attribute ------------------------------------------------------------------
//
// A list of pieces separated by ':', each a node number N or a range A-B (both bounds
// inclusive; an empty number counts as 0). The value ends at its first NUL byte, if any.

namespace {

// Reads decimal digits from [p, end), wrapping modulo 2^32; returns the first other byte.
char const *read_node_number(char const *p, char const *end, uint32_t *number)
{
  uint32_t n = 0;
  for (; p < end && *p >= '0' && *p <= '9'; ++p)
    n = n * 10 + static_cast<uint32_t>(*p - '0');
  *number = n;
  return p;
}

// Reads one piece [p, end) as N or A-B; false when it is neither.
bool read_node_range(char const *p, char const *end, uint32_t *first, uint32_t *last)
{
  char const *q = read_node_number(p, end, first);
  if (q == end)
    {
      *last = *first;
      return true;
    }
  if (*q != '-')
    return false;
  return read_node_number(q + 1, end, last) == end;
}

}

bool serves_node(Mod_info const *record, unsigned node)
{
  unsigned char const *attrs = record->attrs();
  Attr_value v;
  if (!attrs || !find_attr(attrs, "nodes", &v))
    return true;

  char const *p = v.data;
  char const *const end = p + strnlen(p, v.length);
  if (p == end)
    return true;

  for (;;)
    {
      char const *piece_end = p;
      while (piece_end < end && *piece_end != ':')
        ++piece_end;

      uint32_t first, last;
      if (!read_node_range(p, piece_end, &first, &last))
        {
          printf("Invalid 'nodes' range: %.*s\n", static_cast<int>(piece_end - p), p);
          return false;
        }
      if (first <= node && node <= last)
        return true;

      // a ':' as the value's last byte starts no further piece
      if (piece_end + 1 >= end)
        return false;
      p = piece_end + 1;
    }
}
