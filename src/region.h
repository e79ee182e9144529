#pragma once
// Physical memory regions and the lists that record RAM and occupied memory.

#include <stdint.h>

typedef uint8_t zq_uint8_t;

// One contiguous physical range [begin, end] (end inclusive, so begin <= end always holds).
// The content is 27 bytes; each region occupies a 32-byte slot of its list's storage.
class Region
{
public:
  enum Type : uint8_t { Gap = 0, Kern, Mempgr, Boot, Root, Arch, Ram, Info };
  // Sub-types the loader gives. Root regions and the moved modules: the kernel's boot-loader
  // memory sub-type (ZQ_MD_SUB_BOOT of zq/boot.h), which the kernel reads in their
  // descriptors. A Boot region of sub-type Sub_boot_overwritable may be loaded over: the ELF
  // loader's collision test passes over it (no provider of this loader enters one).
  enum : uint8_t { Sub_boot_loader = 7, Sub_boot_overwritable = 5 };

  Region() = default;
  Region(unsigned long long begin, unsigned long long end, char const *name = nullptr,
         Type type = Gap, short sub_type = 0, bool map_flag = false);

  // [begin, begin + size - 1]; size must not be 0 and the range must not wrap.
  static Region start_size(unsigned long long begin, unsigned long size,
                           char const *name = nullptr, Type type = Gap, short sub_type = 0,
                           bool map_flag = false);

  unsigned long long begin() const { return _begin; }
  unsigned long long end() const { return _end; }
  unsigned long long size() const { return _end - _begin + 1; }
  void begin(unsigned long long b);
  void end(unsigned long long e);
  char const *name() const { return _name; }
  void name(char const *n) { _name = n; }
  Type type() const { return _type; }
  void type(Type t) { _type = t; }
  uint8_t sub_type() const { return _sub_type; }
  void sub_type(uint8_t s) { _sub_type = s; }
  bool map_flag() const { return _map_flag; }

  bool overlaps(Region const &o) const { return _end >= o._begin && o._end >= _begin; }
  bool contains(Region const &o) const { return _begin <= o._begin && _end >= o._end; }

  // "  [%9llx, %9llx] {%9llx}" (no newline); with stop, as a part of the stop's message
  // (stop_printf)
  void print_range(bool stop = false) const;
  // one full line: range, type name, name
  void print(bool stop = false) const;

  // The fixed six-character print name of a type.
  static char const *type_name(Type t);

private:
  unsigned long long _begin = 0;
  unsigned long long _end = 0;
  char const *_name = nullptr;
  Type _type = Gap;
  uint8_t _sub_type = 0;
  bool _map_flag = false;
};

// Fixed-capacity list of regions in ascending address order.
class Region_list
{
public:
  // Empties the list over the given storage and sets its name and limits.
  void init(Region *storage, Region *storage_end, char const *name,
            unsigned long long max_combined_size = ~0ULL,
            unsigned long long address_limit = ~0ULL);

  // Insert after applying the address and size limits (regions are shortened or dropped,
  // with a message).
  void add(Region const &r, bool may_overlap = false);
  // Insert as is (every region, one byte too). Overlaps are fatal unless may_overlap; a
  // full list is fatal when merging does not make room (the message names list and region).
  void add_nolimitcheck(Region const &r, bool may_overlap = false);
  // First entry that overlaps r, or null.
  Region *find(Region const &r);
  // First entry that covers all of r, or null.
  Region *contains(Region const &r);
  void remove(Region *r);
  // Merge neighbours of equal type, sub-type, name pointer and map flag that touch
  // (4 KiB granularity).
  void optimize();
  // Cut r out of the entry that contains it; false when no entry does.
  bool sub(Region const &r);
  void dump();
  // Lowest start, aligned to 2^align_bits, of a block of size bytes inside search that
  // overlaps no entry; 0 when there is none.
  unsigned long long find_free(Region const &search, unsigned long long size,
                               unsigned align_bits);

  Region *begin() const { return _reg; }
  Region *end() const { return _end; }
  unsigned count() const { return static_cast<unsigned>(_end - _reg); }
  unsigned capacity() const { return static_cast<unsigned>(_max - _reg); }
  char const *name() const { return _name; }
  unsigned long long max_combined_size() const { return _max_combined_size; }
  unsigned long long address_limit() const { return _address_limit; }
  unsigned long long combined_size() const { return _combined_size; }

  // Stops the boot on r, which was to enter the list and overlaps entry e: both printed, then
  // the list, then the panic "region overlap".
  [[noreturn]] void overlap_report(Region const &r, Region const &e);

private:

  Region *_end = nullptr;
  Region *_max = nullptr;
  Region *_reg = nullptr;
  char const *_name = nullptr;
  unsigned long long _max_combined_size = ~0ULL;
  unsigned long long _address_limit = ~0ULL;
  unsigned long long _combined_size = 0;
};

// The two lists of the loader: existing RAM and occupied memory.
extern Region_list ram;
extern Region_list regions;

enum : unsigned { Ram_list_slots = 32, Regions_list_slots = 300 };

// Empties and names the two lists ("RAM", 32 slots, with the given size limit; "regions",
// 300 slots, no limits). Called by the startup sequence.
void init_region_lists(unsigned long long ram_size_limit);

// The memory view for the free-RAM search.
struct Memory
{
  Region_list *ram;
  Region_list *regions;
  bool (*node_filter)(Region const &window, unsigned node);
};
extern Memory memory;

// Prints every RAM region and, if asked, the total.
void dump_ram(bool print_total);

// Lowest start of a free block of size bytes, aligned to 2^align_bits, inside RAM and within
// [max(min_addr, 8), max_addr]; 0 when there is none.
unsigned long long find_free_ram(unsigned long long size, unsigned long long min_addr,
                                 unsigned long long max_addr, unsigned align_bits,
                                 unsigned node);
