// Module attributes: the lookups of a key, the 'nodes' grammar and the "reloc" request.

#include "attributes.h"

#include <stdio.h>
#include <string.h>

#include "directory.h"
#include "nodes.h"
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

bool serves_node(Mod_info const *record, unsigned node)
{
  unsigned char const *attrs = record->attrs();
  Attr_value v;
  if (!attrs || !find_attr(attrs, "nodes", &v))
    return true;

  // the value ends at its first NUL byte, if any; an empty one serves every node
  char const *p = v.data;
  char const *const end = p + strnlen(p, v.length);
  if (p == end)
    return true;

  bool served = false;
  Nodes_piece bad;
  if (!walk_nodes(p, end, [&](uint32_t first, uint32_t last) { return served = first <= node && node <= last; },
                  &bad))
    {
      printf("Invalid 'nodes' range: %.*s\n", static_cast<int>(bad.end - bad.begin), bad.begin);
      return false;
    }
  return served;
}
