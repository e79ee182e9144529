#pragma once
// The module information record handed to the kernel and the root task, and the modules that
// the platform generates at run time.

#include <stddef.h>
#include <stdint.h>

struct zqutil_zqmod_mod
{
  uint64_t flags;       // module kind, 0 for internal modules
  uint64_t mod_start;   // first byte
  uint64_t mod_end;     // one past the last byte
  uint64_t cmdline;     // address of a NUL-terminated copy inside the record
};
static_assert(sizeof(zqutil_zqmod_mod) == 32);
static_assert(offsetof(zqutil_zqmod_mod, mod_start) == 0x08);
static_assert(offsetof(zqutil_zqmod_mod, mod_end) == 0x10);
static_assert(offsetof(zqutil_zqmod_mod, cmdline) == 0x18);

struct zqutil_zqmod_info
{
  uint8_t reserved0[16];
  uint64_t mods;        // address of the entry array
  uint32_t mods_count;
  uint8_t reserved1[20];
};
static_assert(sizeof(zqutil_zqmod_info) == 48);
static_assert(offsetof(zqutil_zqmod_info, mods) == 0x10);
static_assert(offsetof(zqutil_zqmod_info, mods_count) == 0x18);

// A module that the platform generates at run time.
class Internal_module
{
public:
  explicit Internal_module(char const *name) : next(nullptr), name(name) {}
  // Sets mod_start and mod_end of the entry (its cmdline is set already).
  virtual void fill(zqutil_zqmod_mod *entry) = 0;

  Internal_module *next;
  char const *name;

protected:
  ~Internal_module() = default;
};

class Internal_module_list
{
public:
  // Appends a node.
  void add(Internal_module *m);

  Internal_module *first = nullptr;
  uint32_t count = 0;
};
