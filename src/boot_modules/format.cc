// The attribute decoder of format.h, for the loader and the image tool.

#include "format.h"

// Key, value and next are set only for a Record; other results leave them untouched.
Attr_step attr_decode(unsigned char const *p, unsigned char const *end, Attr_record *r)
{
  r->key_length = r->value_length = 0;
  if (p >= end)
    return Attr_step::Overrun;
  uint8_t const tag = *p;
  if (!attr_is_record(tag))
    return Attr_step::End;
  unsigned const key_bytes = attr_key_length_size(tag), value_bytes = attr_value_length_size(tag);
  uint64_t room = static_cast<uint64_t>(end - p);
  if (room < 1 + key_bytes + value_bytes)
    return Attr_step::Overrun;
  // Highest byte first: key length bytes 34 12 are taken as 0x12, then 0x34, giving 0x1234.
  for (unsigned i = key_bytes; i-- > 0;)
    r->key_length = r->key_length << 8 | p[1 + i];
  for (unsigned i = value_bytes; i-- > 0;)
    r->value_length = r->value_length << 8 | p[1 + key_bytes + i];
  room -= 1 + key_bytes + value_bytes;
  // Subtracting from room, not adding the lengths, keeps two huge 8-byte lengths from wrapping
  // past this check.
  if (r->key_length > room || r->value_length > room - r->key_length)
    return Attr_step::Overrun;
  r->key = p + 1 + key_bytes + value_bytes;
  r->value = r->key + r->key_length;
  r->next = r->value + r->value_length;
  return Attr_step::Record;
}
