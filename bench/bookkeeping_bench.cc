// Region bookkeeping at capacity: the region list filled to its 300 slots, the free-RAM search
// over a full list, and move_modules of 128 and 256 one-page modules (through the module
// sorter) with the region list at capacity. Goal: each under 1 ms.
//
// Floors, the bytes each operation cannot avoid touching: for the insertions the slots that
// they shift (memmove, the same pieces); for the search one pass over the list's slots
// (memcpy); for the move the module bytes (one memmove). The move also reports the time of the
// module sorter alone (sorter_us: over the directory's records; sorter_array_us: over starts
// held in an array), and how many module starts it looked up (sorter_lookups).

#include <cstring>
#include <vector>

#include "bench_support.h"

namespace zq_bench {
namespace {

char const Busy[] = "busy";

// 300 one-page regions with one-page gaps from addr up, entered highest first: every insertion
// lands in front of all others and shifts them.
void fill_regions_descending(uint64_t addr)
{
  for (unsigned i = Regions_list_slots; i-- > 0;)
    regions.add(Region::start_size(addr + 2 * i * Page, Page, Busy, Region::Root, 7), false);
}

void insert_300(benchmark::State &state)
{
  uint64_t const base = Arena::need(MiB);
  alignas(64) static unsigned char scratch[Regions_list_slots * sizeof(Region)];
  Versus v(state);
  for (auto _ : state)
    v.iteration(
      [&] {
        reset_lists(base, base + Arena::Size - 1);
        fill_regions_descending(base + MiB);
      },
      [&] {
        for (unsigned i = 0; i < Regions_list_slots; ++i)
          std::memmove(scratch + sizeof(Region), scratch, i * sizeof(Region));
      });
  if (regions.count() != Regions_list_slots)
    state.SkipWithError("the list is not full");
  v.finish(0);
}

void find_free_300(benchmark::State &state)
{
  uint64_t const base = Arena::need(MiB);
  reset_lists(base, base + Arena::Size - 1);
  fill_regions_descending(base + MiB);
  // the only place for two pages is behind the last region
  uint64_t const expected = base + MiB + (2 * Regions_list_slots - 1) * Page;
  alignas(64) static unsigned char scratch[Regions_list_slots * sizeof(Region)];
  uint64_t found = 0;
  Versus v(state);
  for (auto _ : state)
    v.iteration([&] { found = find_free_ram(2 * Page, base + MiB, ~0ULL, 12, ~0u); },
                [&] { std::memcpy(scratch, regions.begin(), sizeof(scratch)); });
  if (found != expected)
    state.SkipWithError("the search found another block");
  v.finish(0);
}

void sorter_move(benchmark::State &state, unsigned n)
{
  uint64_t const base = Arena::need(64 * MiB + n * Page);
  uint64_t const mod_addr = base + MiB;
  uint64_t const data_at = base + 64 * MiB;
  reset_lists(base, base + Arena::Size - 1);

  Boot_modules_image_mode mods;
  Directory dir;
  dir.write(base, std::vector<uint32_t>(n, static_cast<uint32_t>(Page)), data_at);
  dir.reserve(mods);
  // the rest of the list: pages with one-page gaps right above the module address, which the
  // search for the module area has to pass
  unsigned const fillers = Regions_list_slots - regions.count();
  for (unsigned j = 0; j < fillers; ++j)
    regions.add(Region::start_size(mod_addr + 2 * j * Page, Page, Busy, Region::Root, 7), false);
  uint64_t const area = mod_addr + (fillers ? 2 * fillers - 1 : 0) * Page;

  Versus v(state);
  for (auto _ : state)
    {
      dir.restore();
      v.iteration([&] { mods.move_modules(mod_addr); },
                  [&] {
                    std::memmove(reinterpret_cast<void *>(area),
                                 reinterpret_cast<void const *>(data_at), n * Page);
                  });
    }
  // the sorter's share: filling it as move_modules does, over the modules in their new places
  // (ascending, as in the image)
  unsigned const rounds = 2000;
  double const sorter = timed([&] {
    for (unsigned r = 0; r < rounds; ++r)
      {
        module_sorter.reset();
        for (unsigned i = 0; i < n; ++i)
          module_sorter.insert(mods, i);
      }
  });
  state.counters["sorter_us"] = sorter / rounds * 1e6;
  // the sorter's own work: its look-ups of module starts (through a provider that counts them),
  // and its time over starts held in an array (no directory records read)
  struct Counted : Boot_modules
  {
    Boot_modules const *inner = nullptr;
    unsigned long const *starts = nullptr;
    mutable uint64_t lookups = 0;
    void reserve() override {}
    Module module(unsigned index, bool want) const override
    {
      ++lookups;
      if (starts)
        return { starts[index], starts[index] + 1, nullptr, nullptr };
      return inner->module(index, want);
    }
    unsigned num_modules() const override { return inner->num_modules(); }
    zqutil_zqmod_info *construct_mbi(unsigned long, Internal_module_list const &) override { return nullptr; }
    void move_module(unsigned, unsigned long) override {}
    int find_module(unsigned, unsigned) const override { return -1; }
  } counted;
  counted.inner = &mods;
  module_sorter.reset();
  for (unsigned i = 0; i < n; ++i)
    module_sorter.insert(counted, i);
  state.counters["sorter_lookups"] = double(counted.lookups);
  std::vector<unsigned long> starts(n);
  for (unsigned i = 0; i < n; ++i)
    starts[i] = mods.module(i, false).start;
  counted.starts = starts.data();
  double const array = timed([&] {
    for (unsigned r = 0; r < rounds; ++r)
      {
        module_sorter.reset();
        for (unsigned i = 0; i < n; ++i)
          module_sorter.insert(counted, i);
      }
  });
  state.counters["sorter_array_us"] = array / rounds * 1e6;
  if (mods.module(0).start != area)
    state.SkipWithError("the module area is not where the floor copies to");
  if (regions.count() != Regions_list_slots)
    state.SkipWithError("the list is not at capacity");
  v.finish(n * Page);
}

} // namespace

void register_bookkeeping()
{
  benchmark::RegisterBenchmark("bookkeeping/insert-300regions", insert_300)
    ->Apply(manual_timing);
  benchmark::RegisterBenchmark("bookkeeping/find-free-300regions", find_free_300)
    ->Apply(manual_timing);
  for (unsigned n : { 128u, 256u })
    benchmark::RegisterBenchmark(
      ("bookkeeping/sorter-move-" + std::to_string(n) + "mods-300regions").c_str(), sorter_move,
      n)
      ->Apply(manual_timing);
}

} // namespace zq_bench
