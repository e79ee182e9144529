#pragma once
// The module provider: the interface through which the loader reaches its boot modules, and
// its implementation over the directory in the loader's own image.

#include <stddef.h>
#include <stdint.h>

#include "mbi.h"

// A module as the provider describes it.
struct Module
{
  unsigned long start;        // first byte
  unsigned long end;          // one past the last byte
  char const *name;           // NUL-terminated name
  unsigned char const *attrs; // first attribute record, or null
};
static_assert(sizeof(Module) == 32);
static_assert(offsetof(Module, attrs) == 24);

// Name of every module region in the region list: one constant, recognised by its address.
extern char const mod_region_name[];

class Boot_modules
{
public:
  virtual ~Boot_modules() {}
  // Enters the directory's and every module's memory into the region list.
  virtual void reserve() = 0;
  virtual Module module(unsigned index, bool want_data = true) const = 0;
  virtual unsigned num_modules() const = 0;
  // Moves all modules behind mod_addr and builds the module information record.
  virtual zqutil_zqmod_info *construct_mbi(unsigned long mod_addr,
                                           Internal_module_list const &internal) = 0;
  // Moves one module so that its first byte is at dest.
  virtual void move_module(unsigned index, unsigned long dest) = 0;
  // Index of the first module of kind that serves node, or -1.
  virtual int find_module(unsigned kind, unsigned node) const = 0;

  // Packs all modules into one block of free RAM at or above mod_addr.
  void move_modules(unsigned long mod_addr);
  // Joins the regions of the moved modules.
  void merge_module_regions();
};

// The provider over the directory in the loader's own image.
class Boot_modules_image_mode : public Boot_modules
{
public:
  void reserve() override;
  Module module(unsigned index, bool want_data = true) const override;
  unsigned num_modules() const override;
  zqutil_zqmod_info *construct_mbi(unsigned long mod_addr,
                                   Internal_module_list const &internal) override;
  void move_module(unsigned index, unsigned long dest) override;
  int find_module(unsigned kind, unsigned node) const override;
};

// A module of size 0 has no region and no slot: the boot stops on it.
void check_module_sizes(Boot_modules const &modules);

// Orders module indices by their current start addresses; room for 256.
class Module_sorter
{
public:
  void reset() { _count = 0; }
  void insert(Boot_modules const &modules, unsigned index);
  uint16_t const *begin() const { return _mods; }
  uint16_t const *end() const { return _mods + _count; }
  unsigned count() const { return _count; }

  enum { Capacity = 256 };

private:
  // all zeros as constructed: the object takes no room in the image file
  uint16_t _mods[Capacity] = {};
  unsigned _count = 0;
};

extern Module_sorter module_sorter;
