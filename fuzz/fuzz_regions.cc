// Sequences of region-list operations with the list's invariants checked after each one.
//
// Input: the list's capacity (1 to 16 slots), its size limit and address limit (each either
// none or a value), then operations of one code byte and their operands. Addresses come from
// a small universe of 256-byte steps near 0 and a few pages at the top of the address space,
// so that neighbours, overlaps, merges, limits and wrap-around all occur.
//
// Invariants: begin <= end in every entry; the count within the capacity; in a list filled
// only by overlap-refusing inserts the entries ascending and disjoint; the combined size never
// falls and grows by exactly the size of each inserted region; entries added with limits stay
// below the address limit and within the size limit; find and contains answer as a search
// over all entries would; after a successful sub no entry of a disjoint list overlaps the
// range; find_free gives an aligned block inside the window that overlaps no entry; dump
// prints one line per entry.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "region.h"
#include "support.h"

namespace {

char const *const region_names[] = { "a", "b", ".Module" };

uint64_t address(zq_fuzz::Input &in)
{
  uint64_t v = in.take(2);
  if (v & 0x8000)
    return ~0ull - (v & 0x7fff) * 0x100 - (v >> 14 & 1) * 0xff; // near the top
  return (v & 0x7fff) * 0x100 + (v & 1 ? 0xff : 0);
}

uint64_t length(zq_fuzz::Input &in)
{
  uint64_t v = in.take(1);
  if (v == 0xff)
    return ~0ull;
  return (v & 0x7f) * 0x100 + (v & 0x80 ? 0xff : 1) - 1; // 0 .. 0x7fff
}

Region region(zq_fuzz::Input &in)
{
  uint64_t begin = address(in);
  uint64_t n = length(in);
  uint64_t end = n > ~0ull - begin ? ~0ull : begin + n;
  uint8_t attrs = in.byte();
  return Region(begin, end, region_names[attrs % 3], static_cast<Region::Type>(attrs >> 2 & 7),
                attrs >> 5 & 1, attrs >> 6 & 1);
}

std::vector<Region> entries(Region_list const &l) { return std::vector<Region>(l.begin(), l.end()); }

bool same(Region const &a, Region const &b)
{
  return a.begin() == b.begin() && a.end() == b.end() && a.name() == b.name()
         && a.type() == b.type() && a.sub_type() == b.sub_type() && a.map_flag() == b.map_flag();
}

// What add() makes of a region under the list's limits (the checks before the insert); false
// when it drops the region. Sizes in 128 bits: [0, all ones] has 2^64 bytes.
bool limited_region(Region_list const &l, Region r, Region *out)
{
  if (r.begin() == 0 && r.end() == 0)
    return false;
  unsigned long long const a = l.address_limit();
  if (a <= r.begin())
    return false;
  if (a <= r.end())
    r = Region(r.begin(), a - 1, r.name(), r.type(), r.sub_type(), r.map_flag());
  unsigned long long const s = l.max_combined_size(), t = l.combined_size();
  if (t >= s)
    return false;
  unsigned __int128 n = (unsigned __int128)(r.end() - r.begin()) + 1;
  if (n > s - t)
    r = Region(r.begin(), r.begin() + (s - t) - 1, r.name(), r.type(), r.sub_type(), r.map_flag());
  *out = r;
  return true;
}

// Where add_nolimitcheck puts the region into `old` (not full); -1 for an overlap it refuses.
long insert_position(std::vector<Region> const &old, Region const &r, bool may_overlap)
{
  if (old.empty() || r.begin() > old.back().end())
    return static_cast<long>(old.size());
  for (size_t i = 0; i < old.size(); ++i)
    if (old[i].end() >= r.begin())
      return !may_overlap && r.end() >= old[i].begin() ? -1 : static_cast<long>(i);
  return -1; // not reached: the last entry qualifies
}

}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const *data, size_t size)
{
  zq_fuzz::Input in(data, size);
  unsigned const slots = in.byte() % 16 + 1;
  uint8_t const limits = in.byte();
  unsigned long long const size_limit = limits & 1 ? length(in) * 4 : ~0ull;
  unsigned long long const address_limit = limits & 2 ? address(in) : ~0ull;

  zq_fuzz::Case_console console;
  std::vector<Region> storage(slots);
  Region_list l;
  l.init(storage.data(), storage.data() + slots, "fuzz", size_limit, address_limit);

  bool disjoint = true;  // only overlap-refusing inserts so far
  for (unsigned step = 0; step < 64 && !in.empty(); ++step)
    {
      std::vector<Region> const old = entries(l);
      unsigned long long const old_combined = l.combined_size();
      bool const full = old.size() == l.capacity();
      uint8_t const op = in.byte() % 11;
      bool const insert = op <= 3, may_overlap = op == 1 || op == 3;
      Region r, expect;
      bool inserts = false;  // the insert goes ahead (not dropped by a limit)
      long pos = 0;
      if (insert)
        {
          r = region(in);
          if (op <= 1)
            inserts = limited_region(l, r, &expect);
          else
            {
              expect = r;
              inserts = true;
            }
          pos = insert_position(old, expect, may_overlap);
        }

      if (std::getenv("ZQ_FUZZ_VERBOSE"))
        std::fprintf(stderr, "op %u [%llx, %llx]\n", op, r.begin(), r.end());
      bool const ok = zq_fuzz::survives([&] {
        switch (op)
          {
          case 0: case 1:
            l.add(r, may_overlap);
            break;
          case 2: case 3:
            l.add_nolimitcheck(r, may_overlap);
            break;
          case 4: // find
            {
              r = region(in);
              Region *f = l.find(r);
              Region *e = std::find_if(l.begin(), l.end(), [&](Region const &x) { return x.overlaps(r); });
              fuzz_check(f == (e == l.end() ? nullptr : e));
              break;
            }
          case 5: // contains
            {
              r = region(in);
              Region *f = l.contains(r);
              Region *e = std::find_if(l.begin(), l.end(), [&](Region const &x) { return x.contains(r); });
              fuzz_check(f == (e == l.end() ? nullptr : e));
              break;
            }
          case 6: // remove
            {
              unsigned i = in.byte();
              if (l.count())
                l.remove(l.begin() + i % l.count());
              break;
            }
          case 7:
            l.optimize();
            break;
          case 8: // sub
            {
              r = region(in);
              bool had = l.contains(r) != nullptr;
              bool done = l.sub(r);
              fuzz_check(done == had);
              if (done && disjoint)
                for (Region const &e : entries(l))
                  fuzz_check_msg(!e.overlaps(r), "an entry still overlaps the range cut out");
              break;
            }
          case 9: // dump
            {
              console.clear();
              l.dump();
              std::string t = console.text();
              fuzz_check(static_cast<unsigned>(std::count(t.begin(), t.end(), '\n')) == l.count() + 1);
              break;
            }
          case 10: // find_free
            {
              r = region(in);
              unsigned long long want = length(in) + 1;
              unsigned bits = in.byte() % 20;
              // the search's contract: a size above 0, and no block reaching past the top of
              // the address space (both are assertions of the loader's)
              unsigned long long slack = (1ull << bits) - 1;
              if (want == 0 || want - 1 > ~0ull - r.end() || slack > ~0ull - r.end() - (want - 1))
                break;
              // past an entry that reaches near the top the next block would wrap: the search
              // stops on the region invariant there, as it is meant to
              console.expected = { "Assertion `_begin <= _end'" };
              unsigned long long a = l.find_free(r, want, bits);
              console.expected.clear();
              if (a)
                {
                  fuzz_check(a % (1ull << bits) == 0);
                  fuzz_check(a >= r.begin() && a <= r.end() && want - 1 <= r.end() - a);
                  Region block(a, a + want - 1);
                  for (Region const &e : entries(l))
                    fuzz_check_msg(!e.overlaps(block), "find_free gave an occupied block");
                }
              break;
            }
          }
      });

      if (insert && inserts && !full)
        fuzz_check_msg(ok == (pos >= 0), ok ? "an overlapping region was inserted"
                                            : "a region that overlaps nothing was refused");
      if (!ok)
        return 0;

      std::vector<Region> const now = entries(l);
      fuzz_check(l.count() <= l.capacity());
      for (Region const &e : now)
        fuzz_check(e.begin() <= e.end());
      fuzz_check(l.combined_size() >= old_combined || (insert && inserts));

      if (insert && !inserts)
        {
          fuzz_check_msg(std::equal(now.begin(), now.end(), old.begin(), old.end(), same),
                         "a dropped region changed the list");
          fuzz_check(l.combined_size() == old_combined);
        }
      if (insert && inserts)
        {
          fuzz_check_msg(l.combined_size() == old_combined + (expect.end() - expect.begin() + 1),
                         "the combined size did not grow by the inserted region's size");
          if (!full)
            {
              fuzz_check(pos >= 0);
              // the old entries in their order with the region at its place
              std::vector<Region> want = old;
              want.insert(want.begin() + pos, expect);
              fuzz_check_msg(std::equal(now.begin(), now.end(), want.begin(), want.end(), same),
                             "the region was not inserted as given at its place");
            }
          else
            fuzz_check(std::any_of(now.begin(), now.end(), [&](Region const &e) { return same(e, expect); }));
          if (may_overlap)
            disjoint = false;
        }

      if (disjoint)
        for (size_t i = 0; i + 1 < now.size(); ++i)
          fuzz_check_msg(now[i].end() < now[i + 1].begin(), "entries out of order or overlapping");
    }
  return 0;
}
