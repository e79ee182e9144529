// Regions, region lists, the two global lists and the free-RAM search.

#include "region.h"

#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include "page.h"
#include "startup_panic.h"

// --- Region ---------------------------------------------------------------------------------

Region::Region(unsigned long long begin, unsigned long long end, char const *name, Type type,
               short sub_type, bool map_flag)
: _begin(begin), _end(end), _name(name), _type(type),
  _sub_type(static_cast<uint8_t>(sub_type)), _map_flag(map_flag)
{
  static_assert(sizeof(Region) == 32, "a region occupies one 32-byte slot");
  static_assert(offsetof(Region, _map_flag) + sizeof(_map_flag) == 27,
                "a region's content is 27 bytes");
  zq_assert(_begin <= _end);
}

Region Region::start_size(unsigned long long begin, unsigned long size, char const *name,
                          Type type, short sub_type, bool map_flag)
{
  zq_assert(size > 0);
  return Region(begin, begin + size - 1, name, type, sub_type, map_flag);
}

void Region::begin(unsigned long long b)
{
  _begin = b;
  zq_assert(_begin <= _end);
}

void Region::end(unsigned long long e)
{
  _end = e;
  zq_assert(_begin <= _end);
}

char const *Region::type_name(Type t)
{
  static char const *const names[] = {
    "Gap   ", "Kern  ", "Mempgr", "Boot  ", "Root  ", "Arch  ", "Ram   ", "Info  ",
  };
  return names[t];
}

void Region::print_range(bool stop) const
{
  stop_printf(stop, "  [%9llx, %9llx] {%9llx}", _begin, _end, _end - _begin + 1);
}

void Region::print(bool stop) const
{
  stop_printf(stop, "  ");
  print_range(stop);
  stop_printf(stop, " %s ", type_name(_type));
  if (_name)
    {
      if (_name[0] == '.')
        stop_printf(stop, "%s", _name + 1);
      else
        {
          // The first word only (a module's command line carries its arguments behind it),
          // and of a long path only its tail.
          size_t len = 0;
          while (_name[len] && _name[len] != ' ')
            ++len;
          size_t skip = len > 56 ? len - 56 : 0;
          stop_printf(stop, "%.*s", static_cast<int>(len - skip), _name + skip);
        }
    }
  stop_printf(stop, "\n");
}

// --- Region_list ----------------------------------------------------------------------------

void Region_list::init(Region *storage, Region *storage_end, char const *name,
                       unsigned long long max_combined_size,
                       unsigned long long address_limit)
{
  _reg = storage;
  _end = storage;
  _max = storage_end;
  _name = name;
  _max_combined_size = max_combined_size;
  _address_limit = address_limit;
  _combined_size = 0;
}

void Region_list::add(Region const &region, bool may_overlap)
{
  Region r = region;
  if (r.begin() == 0 && r.end() == 0)
    {
      printf("  WARNING: trying to add invalid region to %s list.\n", _name);
      return;
    }

  // No byte at or above the address limit. A region that begins at the limit has nothing
  // left below it and goes the same way as one above it.
  if (_address_limit <= r.begin())
    {
      printf("  Dropping '%s' region ", _name);
      r.print_range();
      printf(" due to %lld MB address limit\n", _address_limit >> 20);
      return;
    }
  if (_address_limit <= r.end())
    {
      printf("  Limiting '%s' region ", _name);
      r.print_range();
      r.end(_address_limit - 1);
      printf(" to ");
      r.print_range();
      printf(" due to %lld MB address limit\n", _address_limit >> 20);
    }

  if (_combined_size >= _max_combined_size)
    {
      printf("  Dropping '%s' region ", _name);
      r.print_range();
      printf(" due to %lld MB size limit\n", _max_combined_size >> 20);
      return;
    }
  // The address limit left end below all ones, so the size does not wrap; the room left is
  // compared rather than the new total, which could wrap.
  if (r.size() > _max_combined_size - _combined_size)
    {
      printf("  Limiting '%s' region ", _name);
      r.print_range();
      r.end(r.begin() + (_max_combined_size - _combined_size) - 1);
      printf(" to ");
      r.print_range();
      printf(" due to %lld MB size limit\n", _max_combined_size >> 20);
    }

  add_nolimitcheck(r, may_overlap);
}

void Region_list::add_nolimitcheck(Region const &region, bool may_overlap)
{
  // Every region is inserted, a one-byte region too: a region covers at least one byte
  // (begin <= end), so there is no empty region to drop here.
  if (_end >= _max)
    {
      optimize();
      if (_end >= _max)
        {
          // the panic's line first, then which list and which region, then the fatal path
          stop_printf(true, "Bootstrap: %s: Region overflow\n  No room in list %s (%u entries) for:\t",
                      __func__, _name, capacity());
          region.print(true);
          panic("%s", "");
        }
    }

  Region *pos = _end;
  if (_end != _reg && region.begin() <= (_end - 1)->end())
    {
      for (pos = _reg; pos < _end; ++pos)
        if (pos->end() >= region.begin())
          break;
      // The entry found ends at or above the new begin; it overlaps when it begins at or
      // below the new end.
      if (!may_overlap && region.end() >= pos->begin())
        overlap_report(region, *pos);
      memmove(pos + 1, pos, static_cast<size_t>(_end - pos) * sizeof(Region));
    }

  *pos = region;
  ++_end;
  _combined_size += region.size();
}

void Region_list::overlap_report(Region const &r, Region const &e)
{
  printf("  New region for list %s:\t", _name);
  r.print();
  printf("  overlaps with:         \t");
  e.print();
  dump();
  panic("region overlap");
}

Region *Region_list::find(Region const &r)
{
  for (Region *c = _reg; c < _end; ++c)
    if (c->overlaps(r))
      return c;
  return nullptr;
}

Region *Region_list::contains(Region const &r)
{
  for (Region *c = _reg; c < _end; ++c)
    if (c->contains(r))
      return c;
  return nullptr;
}

void Region_list::remove(Region *r)
{
  memmove(r, r + 1, static_cast<size_t>(_end - r - 1) * sizeof(Region));
  --_end;
}

namespace {

unsigned long long round_down_page(unsigned long long a) { return page_down(a); }

// Rounded up to 4096; the last page of the address space stays at all ones.
unsigned long long round_up_page(unsigned long long a)
{ return a > ~0ULL - (page_size - 1) ? ~0ULL : page_up(a); }

bool same_kind(Region const &a, Region const &b)
{
  return a.type() == b.type() && a.sub_type() == b.sub_type() && a.name() == b.name()
         && a.map_flag() == b.map_flag();
}

// The first page boundary above the last byte `end` (saturating at the top).
unsigned long long page_behind(unsigned long long end)
{
  return end == ~0ULL ? end : round_up_page(end + 1);
}

} // namespace

void Region_list::optimize()
{
  Region *p = _reg;
  while (p + 1 < _end)
    {
      Region *q = p + 1;
      // In list order q begins above p, and then the second test always holds; it matters
      // only for entries inserted with overlap allowed, which can be out of order.
      // The page boundary behind an entry is that of its byte after the last one, so that an
      // entry whose last byte opens a page still reaches a neighbour starting on the next.
      if (same_kind(*p, *q) && round_down_page(q->begin()) <= page_behind(p->end())
          && round_down_page(p->begin()) <= page_behind(q->end()))
        {
          // The union, so that no byte of either entry is lost when q lies inside p or
          // begins below it.
          if (q->end() > p->end())
            p->end(q->end());
          if (q->begin() < p->begin())
            p->begin(q->begin());
          remove(q);
        }
      else
        p = q;
    }
}

bool Region_list::sub(Region const &r)
{
  Region *e = contains(r);
  if (!e)
    return false;

  bool same_begin = e->begin() == r.begin();
  bool same_end = e->end() == r.end();
  if (same_begin && same_end)
    remove(e);
  else if (same_begin)
    e->begin(r.end() + 1);
  else if (same_end)
    e->end(r.begin() - 1);
  else
    {
      Region upper = *e;
      upper.begin(r.end() + 1);
      e->end(r.begin() - 1);
      add(upper, false);
    }
  return true;
}

void Region_list::dump()
{
  printf("Regions of list '%s'\n", _name);
  // Ascending by begin without reordering the storage. Entries with equal begins are
  // reached through the storage position instead.
  unsigned long long next = 0;
  for (Region *i = _reg; i < _end; ++i)
    {
      Region *pick = nullptr;
      for (Region *j = _reg; j < _end; ++j)
        if (j->begin() >= next && (!pick || j->begin() < pick->begin()))
          pick = j;
      if (!pick)
        pick = i;
      pick->print();
      next = pick->begin() + 1;
    }
}

unsigned long long Region_list::find_free(Region const &search, unsigned long long size,
                                          unsigned align_bits)
{
  unsigned long long step = 1ULL << align_bits;
  unsigned long long candidate = search.begin();
  for (;;)
    {
      unsigned long long begin = (candidate + step - 1) & ~(step - 1);
      if (begin < candidate)
        return 0; // no aligned start left below the top of the address space
      Region block = Region::start_size(begin, size);
      if (block.end() > search.end())
        return 0;
      Region const *r = find(block);
      if (!r)
        return begin;
      if (r->end() == ~0ULL)
        return 0; // occupied up to the top of the address space
      candidate = r->end() + 1;
    }
}

// --- the loader's two lists -----------------------------------------------------------------

namespace {
constinit Region ram_storage[Ram_list_slots];
constinit Region regions_storage[Regions_list_slots];
}

constinit Region_list ram;
constinit Region_list regions;
constinit Memory memory = { &ram, &regions, nullptr };

void init_region_lists(unsigned long long ram_size_limit)
{
  ram.init(ram_storage, ram_storage + Ram_list_slots, "RAM", ram_size_limit, ~0ULL);
  regions.init(regions_storage, regions_storage + Regions_list_slots, "regions", ~0ULL, ~0ULL);
}

// --- RAM report and free-RAM search ---------------------------------------------------------

void dump_ram(bool print_total)
{
  unsigned long long total = 0;
  for (Region const *r = ram.begin(); r < ram.end(); ++r)
    {
      printf("  RAM: %016llx - %016llx: %lldkB\n", r->begin(), r->end(), r->size() >> 10);
      total += r->size();
    }
  if (print_total)
    printf("  Total RAM: %lldMB\n", total / 1048576);
}

unsigned long long find_free_ram(unsigned long long size, unsigned long long min_addr,
                                 unsigned long long max_addr, unsigned align_bits,
                                 unsigned node)
{
  unsigned long long lo = min_addr > 8 ? min_addr : 8;
  for (Region const *r = memory.ram->begin(); r < memory.ram->end(); ++r)
    {
      if (lo >= r->end() || max_addr <= r->begin())
        continue;
      if (lo < r->begin())
        lo = r->begin();
      Region window(lo, max_addr < r->end() ? max_addr : r->end(), "ram for modules",
                    Region::Gap, 0);
      if (memory.node_filter && !memory.node_filter(window, node))
        continue;
      unsigned long long a = memory.regions->find_free(window, size, align_bits);
      if (a)
        return a;
    }
  return 0;
}
