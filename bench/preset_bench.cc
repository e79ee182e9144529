// Presetting: preset_free_ram over RAM of the given size with k occupied ranges spread evenly
// over it (8, or 300 with the region list at capacity). Floor: memset of every free gap, the
// same bytes.

#include <algorithm>
#include <cstring>
#include <vector>

#include "bench_support.h"
#include "startup_preset.h"

namespace zq_bench {
namespace {

struct Gap
{
  uint64_t begin, size;
};

void preset(benchmark::State &state, uint64_t size, unsigned k)
{
  uint64_t const base = Arena::need(size);
  reset_lists(base, base + size - 1);

  uint64_t const spacing = size / k;
  uint64_t const busy = std::min(Page, spacing / 4 / 64 * 64);
  std::vector<Gap> gaps;
  uint64_t cur = base;
  for (unsigned i = 0; i < k; ++i)
    {
      uint64_t b = base + i * spacing + spacing / 2 / Page * Page;
      regions.add(Region::start_size(b, busy, "busy", Region::Root, 7), false);
      gaps.push_back({ cur, b - cur });
      cur = b + busy;
    }
  gaps.push_back({ cur, base + size - cur });
  uint64_t free_bytes = 0;
  for (Gap const &g : gaps)
    free_bytes += g.size;

  Versus v(state);
  for (auto _ : state)
    v.iteration([&] { preset_free_ram(0xa5); },
                [&] {
                  for (Gap const &g : gaps)
                    std::memset(reinterpret_cast<void *>(g.begin), 0xa5, g.size);
                });
  v.finish(free_bytes);
}

} // namespace

void register_preset()
{
  for (unsigned k : { 8u, 300u })
    for (uint64_t size : { 1 * MiB, 16 * MiB, 256 * MiB, 1 * GiB })
      benchmark::RegisterBenchmark(
        ("preset/" + std::to_string(k) + "regions/" + size_name(size)).c_str(), preset, size, k)
        ->Apply(manual_timing);
}

} // namespace zq_bench
