#include "bench_support.h"

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "bm_payload.h"
#include "drivers.h"
#include "harness.h"

namespace zq_bench {

std::string size_name(uint64_t bytes)
{
  char b[32];
  // The largest unit that divides the size exactly wins: 1.5 GiB gives "1536MiB". A size that is
  // no multiple of 1 KiB is cut down, so 1500 gives "1KiB".
  if (bytes >= GiB && bytes % GiB == 0)
    std::snprintf(b, sizeof(b), "%luGiB", static_cast<unsigned long>(bytes / GiB));
  else if (bytes >= MiB && bytes % MiB == 0)
    std::snprintf(b, sizeof(b), "%luMiB", static_cast<unsigned long>(bytes / MiB));
  else
    std::snprintf(b, sizeof(b), "%luKiB", static_cast<unsigned long>(bytes / KiB));
  return b;
}

// --- memory -------------------------------------------------------------------------------

uint64_t Arena::_touched = 0;

uint64_t Arena::need(uint64_t bytes)
{
  if (bytes > Size)
    {
      std::fprintf(stderr, "zq_bench: %lu bytes asked of a %lu-byte arena\n",
                   static_cast<unsigned long>(bytes), static_cast<unsigned long>(Size));
      std::abort();
    }
  // Zero means nothing is mapped yet. The static object inside keeps the mapping until the program
  // exits, so later calls only touch further pages.
  if (!_touched)
    {
      try
        {
          static zq_test::Mapped_memory arena(Base, Size);
        }
      catch (std::exception const &e)
        {
          std::fprintf(stderr, "zq_bench: cannot map the arena: %s\n", e.what());
          std::abort();
        }
      _touched = Base;
    }
  // _touched is the first address not yet touched. After need(1 MiB), need(16 MiB) starts at Base
  // + 1 MiB and leaves the earlier pages' contents alone. The volatile store keeps the compiler
  // from dropping the write.
  for (; _touched < Base + bytes; _touched += Page)
    *reinterpret_cast<volatile uint8_t *>(_touched) = 0;
  return Base;
}

// --- environment --------------------------------------------------------------------------

namespace {

// Keeps only the last bytes it gets, for the report when the loader stops.
struct Null_uart : Uart
{
  bool startup(Mmio_register_block const *) override { return true; }
  void shutdown() override {}
  bool change_mode(unsigned, unsigned) override { return true; }
  // Input is always ready, so code that polls for a key gets a carriage return at once.
  int get_char(bool) const override { return '\r'; }
  int char_avail() const override { return 1; }
  int write(char const *data, unsigned long count, bool) const override
  {
    for (unsigned long i = 0; i < count; ++i)
      tail[tail_pos++ % sizeof(tail)] = data[i];
    return static_cast<int>(count);
  }

  // A ring buffer: tail_pos counts every byte written and is reduced only when indexing. Both
  // fields are mutable because write() is const.
  mutable char tail[2048] = {};
  mutable unsigned long tail_pos = 0;
};

Null_uart null_uart;
zq_test::Test_platform bench_platform;

// The loader's fatal path ends in the test platform's reboot(), which throws; nothing in a
// benchmark catches that.
[[noreturn]] void loader_stopped()
{
  // abort() need not flush open streams, so buffered output goes out first.
  std::fflush(zq_host_stdout);
  std::fprintf(stderr, "zq_bench: the loader stopped; the end of its console output:\n");
  // With 5000 bytes written, n is 2048 and the loop prints bytes 2952 to 4999, oldest first.
  unsigned long n = null_uart.tail_pos < sizeof(null_uart.tail) ? null_uart.tail_pos
                                                                 : sizeof(null_uart.tail);
  for (unsigned long i = null_uart.tail_pos - n; i < null_uart.tail_pos; ++i)
    if (char c = null_uart.tail[i % sizeof(null_uart.tail)]; c != '\r')
      std::fputc(c, stderr);
  std::abort();
}

} // namespace

void install_environment()
{
  set_console(&null_uart);
  install_platform(&bench_platform);
  std::set_terminate(loader_stopped);
}

void reset_lists(uint64_t ram_begin, uint64_t ram_end)
{
  init_region_lists(~0ULL);
  ram.add(Region(ram_begin, ram_end, ".ram", Region::Ram), false);
}

// --- module directory ---------------------------------------------------------------------

void Directory::write(uint64_t image_addr, std::vector<uint32_t> const &module_sizes,
                      uint64_t data_at)
{
  image = image_addr;
  sizes = module_sizes;
  data.clear();

  // the unit tests' writer (tests/unit/bm_payload.h): a one-page loader, the modules "mod000",
  // "mod001", ... (the first the kernel) back to back from data_at, their data left as they are
  bm_test::Image_builder b;
  b.image = image;
  b.loader_size = Page;
  b.image_attrs = bm_test::attr_list({});
  b.fill_data = false;
  uint64_t d = data_at;
  for (unsigned i = 0; i < sizes.size(); ++i)
    {
      char name[16];
      std::snprintf(name, sizeof(name), "mod%03u", i);
      b.add(i == 0 ? Kernel : Plain, name, sizes[i]);
      b.data_at.push_back({ i, d });
      d += round_up(sizes[i], Page);
    }
  bm_test::Layout const l = b.write();
  data = l.data;
  data_end = d;
  if (data_at < l.strings_end)
    {
      std::fprintf(stderr, "zq_bench: module data at %lx overlaps the directory (ends %lx)\n",
                   static_cast<unsigned long>(data_at), static_cast<unsigned long>(l.strings_end));
      std::abort();
    }
  init_modules_infos();
}

void Directory::reserve(Boot_modules &mods) const
{
  regions.add(Region(image, image + Page - 1, ".bootstrap", Region::Boot), false);
  mods.reserve();
}

void Directory::restore() const
{
  // After a removal r stays put, because the next entry takes the freed place. Old module regions
  // go first, since after a one-page move they could overlap those added below.
  for (Region *r = regions.begin(); r < regions.end();)
    if (r->name() == mod_region_name)
      regions.remove(r);
    else
      ++r;
  for (unsigned i = 0; i < sizes.size(); ++i)
    {
      // Only the offset and the region are reset; no module data is copied back.
      mod_info(i)->start_ofs = data[i] - mod_info(i)->addr();
      regions.add(Region::start_size(data[i], sizes[i], mod_region_name, Region::Boot,
                                     static_cast<short>(i)), false);
    }
}

uint64_t Directory::total_slots() const
{
  uint64_t t = 0;
  for (uint32_t s : sizes)
    t += round_up(s, Page);
  return t;
}

// --- timing -------------------------------------------------------------------------------

double now()
{
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

void manual_timing(benchmark::internal::Benchmark *b)
{
  b->UseManualTime()->Unit(benchmark::kMicrosecond);
}

void Versus::finish(uint64_t bytes)
{
  // A ratio of summed times, not a mean of ratios, so long iterations weigh more.
  _state.counters["ratio"] = _floor > 0 ? _loader / _floor : 0;
  _state.counters["floor_us"]
    = benchmark::Counter(_floor * 1e6 / static_cast<double>(_state.iterations()));
  // _calls stays zero unless the three-argument iteration() ran, and then the counter is left out.
  if (_calls > 0)
    _state.counters["calls_ratio"] = _loader / _calls;
  if (bytes)
    _state.SetBytesProcessed(static_cast<int64_t>(_state.iterations() * bytes));
}

} // namespace zq_bench
