// Module relocation: move_modules over n modules of equal size, moving down or up, far (the
// area and the stored modules disjoint) or by one page (every module overlaps its own new
// place). Floor: one memmove of all module bytes from the old place to the new one.

#include <cstring>

#include "bench_support.h"

namespace zq_bench {
namespace {

enum class Move { Down, Up, Down_near, Up_near };

struct Move_kind
{
  char const *name;
  Move move;
};

Move_kind const Moves[] = {
  { "down", Move::Down }, { "up", Move::Up },
  { "down-1page", Move::Down_near }, { "up-1page", Move::Up_near },
};

void relocation(benchmark::State &state, Move move, unsigned n, uint64_t total)
{
  uint64_t const base = Arena::Base;
  uint64_t const low = base + MiB;          // the directory lies below
  uint64_t data_at = low, mod_addr = low;
  switch (move)
    {
    case Move::Down: data_at = low + total + MiB; break;
    case Move::Up: mod_addr = low + total + MiB; break;
    case Move::Down_near: data_at = low + Page; break;
    case Move::Up_near: mod_addr = low + Page; break;
    }
  Arena::need((data_at > mod_addr ? data_at : mod_addr) + total - base);
  reset_lists(base, base + Arena::Size - 1);

  Boot_modules_image_mode mods;
  Directory dir;
  dir.write(base, std::vector<uint32_t>(n, static_cast<uint32_t>(total / n)), data_at);
  dir.reserve(mods);

  auto *const to = reinterpret_cast<void *>(mod_addr);
  auto *const from = reinterpret_cast<void const *>(data_at);
  // the pieces as move_module copies them: upwards the highest first, downwards the lowest
  auto same_calls = [&] {
    uint64_t const slot = total / n;
    for (unsigned k = 0; k < n; ++k)
      {
        unsigned i = mod_addr > data_at ? n - 1 - k : k;
        std::memmove(reinterpret_cast<void *>(mod_addr + i * slot),
                     reinterpret_cast<void const *>(data_at + i * slot), slot);
      }
  };

  Versus v(state);
  for (auto _ : state)
    {
      dir.restore();
      v.iteration([&] { mods.move_modules(mod_addr); },
                  [&] { std::memmove(to, from, total); }, same_calls);
    }
  if (mods.module(0).start != mod_addr)
    state.SkipWithError("the module area is not where the floor copies to");
  v.finish(total);
}

} // namespace

void register_relocation()
{
  for (Move_kind const &m : Moves)
    for (unsigned n : { 1u, 128u })
      for (uint64_t size : { 1 * MiB, 16 * MiB, 256 * MiB, 1 * GiB })
        benchmark::RegisterBenchmark(
          ("relocation/" + std::string(m.name) + "/" + std::to_string(n) + "mods/"
           + size_name(size)).c_str(),
          relocation, m.move, n, size)
          ->Apply(manual_timing);
}

} // namespace zq_bench
