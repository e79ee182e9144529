#pragma once
// The module information record handed to the kernel and the root task, and the modules that
// the platform generates at run time.

#include <stddef.h>
#include <stdint.h>

// zqutil_zqmod_info, its entries zqutil_zqmod_mod: one definition with the kernels'.
#include "zq/boot.h"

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
