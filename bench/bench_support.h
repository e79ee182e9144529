#pragma once
// Shared pieces of the benchmarks: the memory that stands for physical RAM, the console and
// platform the loader's code runs with, a module directory writer, and the timing of a loader
// operation against its floor (the C library's bulk routine over the same bytes).

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "boot_modules.h"
#include "region.h"

namespace zq_bench {

constexpr uint64_t KiB = 1024, MiB = 1024 * KiB, GiB = 1024 * MiB;
constexpr uint64_t Page = 4096;

inline uint64_t round_up(uint64_t v, uint64_t a) { return (v + a - 1) / a * a; }

// "1MiB", "256MiB", "1GiB"
std::string size_name(uint64_t bytes);

// The test harness's memory (Mapped_memory) at a fixed address, standing for physical memory
// there. Pages are touched before first use, so no benchmark times page faults.
class Arena
{
public:
  static constexpr uint64_t Base = 0x100000000;     // 4 GiB
  static constexpr uint64_t Size = 0xc0000000;      // 3 GiB of address space

  // Makes [Base, Base + bytes) usable (mapped and touched); returns Base.
  static uint64_t need(uint64_t bytes);

private:
  static uint64_t _touched;
};

// Installs a console that discards its output (the loader still formats every message and
// hands it to the console byte by byte) and a platform with identity address conversion.
// When the loader stops (panic, failed assertion) the program ends with the end of the
// console output on standard error.
void install_environment();

// Empties both region lists; the RAM list gets [begin, end].
void reset_lists(uint64_t ram_begin, uint64_t ram_end);

// A module directory written into the arena the way the image tool lays it out: the image
// (a one-page loader stand-in with the size fields of a PE/COFF header, whose SizeOfImage
// covers the payload) at `image`, the image attribute list, the header, the records,
// the strings, and the module data, page-aligned and back to back from `data`. The data bytes
// are left as they are (their values do not matter to the loader).
struct Directory
{
  uint64_t image = 0;
  std::vector<uint32_t> sizes;
  std::vector<uint64_t> data;       // where each module's data lies as written
  uint64_t data_end = 0;            // behind the last module's slot

  // Writes the directory and runs init_modules_infos().
  void write(uint64_t image_addr, std::vector<uint32_t> const &module_sizes, uint64_t data_at);
  // Enters the loader's image, the directory and the modules into `regions`, as the startup
  // sequence does before the move.
  void reserve(Boot_modules &mods) const;
  // Puts every module back at its written place, with its region as reserve() made it.
  void restore() const;
  uint64_t total_slots() const;
};

double now();

// Seconds that f takes.
template <typename F> double timed(F &&f)
{
  double t0 = now();
  f();
  benchmark::ClobberMemory();
  return now() - t0;
}

// Accumulates the loader's and the floor's times over the iterations of one run, reports the
// loader's as the iteration time (manual timing) and sets the counters: ratio (loader time
// over floor time) and floor_us (floor time per iteration).
class Versus
{
public:
  explicit Versus(benchmark::State &state) : _state(state) {}
  // The two run in turns first, so that neither always finds the caches as the other left them.
  template <typename L, typename F> void iteration(L &&loader, F &&floor)
  {
    double l, f;
    if (_odd ^= true)
      {
        l = timed(loader);
        f = timed(floor);
      }
    else
      {
        f = timed(floor);
        l = timed(loader);
      }
    _loader += l;
    _floor += f;
    _state.SetIterationTime(l);
  }
  // The same with a second floor: the C library's routine called as the loader calls it (the
  // same pieces in the same order), reported as calls_ratio (loader time over its time).
  template <typename L, typename F, typename C> void iteration(L &&loader, F &&floor, C &&calls)
  {
    iteration(loader, floor);
    _calls += timed(calls);
  }
  // Sets the counters; bytes is what one iteration moves or fills (0: not reported).
  void finish(uint64_t bytes);
  double loader() const { return _loader; }
  double floor() const { return _floor; }

private:
  benchmark::State &_state;
  double _loader = 0, _floor = 0, _calls = 0;
  bool _odd = false;
};

// The settings of every benchmark: manual timing (the loader's time), in microseconds.
void manual_timing(benchmark::internal::Benchmark *b);

// The benchmark families register themselves from main().
void register_relocation();
void register_elf();
void register_preset();
void register_bookkeeping();
void register_md5();

} // namespace zq_bench
