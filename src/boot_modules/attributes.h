#pragma once
// Lookups in module attribute lists: a key's value, the 'nodes' attribute, the "reloc" request.

#include <stdint.h>

#include "format.h"

struct Module;

// A value of an attribute list: bytes, not terminated.
struct Attr_value
{
  char const *data;
  uint64_t length;
};

// Looks up key in the attribute list whose first record is at attrs (the byte behind "ATTR"),
// reading nothing at or behind end. The first record with that key counts. False when the
// list lacks it (or runs into end before it).
bool find_attr(unsigned char const *attrs, unsigned char const *end, char const *key,
               Attr_value *value);

// find_attr within the end of the loader's image for a list below it (the directory check
// proved every list of the directory to end there), within the end of the address space for
// one above (placed by the caller).
bool find_attr(unsigned char const *attrs, char const *key, Attr_value *value);

// Whether a module record serves node according to its 'nodes' attribute.
bool serves_node(Mod_info const *record, unsigned node);

// Whether the ELF loader is asked to relocate the module's image ("reloc" with a value).
bool module_wants_reloc(Module const &module);
