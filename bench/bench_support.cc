#include "bench_support.h"

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "drivers.h"
#include "harness.h"
#include "pe_stand_in.h"

namespace zq_bench {

std::string size_name(uint64_t bytes)
{
  char b[32];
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
  int get_char(bool) const override { return '\r'; }
  int char_avail() const override { return 1; }
  int write(char const *data, unsigned long count, bool) const override
  {
    for (unsigned long i = 0; i < count; ++i)
      tail[tail_pos++ % sizeof(tail)] = data[i];
    return static_cast<int>(count);
  }

  mutable char tail[2048] = {};
  mutable unsigned long tail_pos = 0;
};

Null_uart null_uart;
zq_test::Test_platform bench_platform;

// The loader's fatal path ends in the test platform's reboot(), which throws; nothing in a
// benchmark catches that.
[[noreturn]] void loader_stopped()
{
  std::fflush(zq_host_stdout);
  std::fprintf(stderr, "zq_bench: the loader stopped; the end of its console output:\n");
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

namespace {

uint64_t put_string(uint64_t at, std::string const &s)
{
  std::memcpy(reinterpret_cast<void *>(at), s.c_str(), s.size() + 1);
  return at + s.size() + 1;
}

} // namespace

void Directory::write(uint64_t image_addr, std::vector<uint32_t> const &module_sizes,
                      uint64_t data_at)
{
  image = image_addr;
  sizes = module_sizes;
  data.clear();

  uint64_t const payload = image + Page;
  std::memcpy(reinterpret_cast<void *>(payload), "ATTR", 5);   // an empty attribute list
  uint64_t const h = round_up(payload + 5, 8);
  auto *header = reinterpret_cast<Mod_header *>(h);
  std::memcpy(header->magic, "<< Vesk-bootstrap-modinfo-hdr >>", 32);
  header->num_mods = static_cast<uint32_t>(sizes.size());
  header->reserved = 0;
  header->mods_ofs = sizeof(Mod_header);

  uint64_t p = h + sizeof(Mod_header) + sizeof(Mod_info) * sizes.size();
  header->cmdline_ofs = p - h;
  p = put_string(p, "bootstrap -modaddr 0x01100000");

  uint64_t d = data_at;
  for (unsigned i = 0; i < sizes.size(); ++i)
    {
      auto *r = reinterpret_cast<Mod_info *>(h + sizeof(Mod_header) + sizeof(Mod_info) * i);
      char name[16];
      std::snprintf(name, sizeof(name), "mod%03u", i);
      std::memcpy(r->magic, "<< Vesk-bootstrap-modinfo-mod >>", 32);
      r->flags = i == 0 ? Kernel : Plain;
      r->size = r->size2 = sizes[i];
      r->attr_ofs = 0;
      r->name_ofs = p - r->addr();
      p = put_string(p, name);
      r->cmdline_ofs = p - r->addr();
      p = put_string(p, name);
      r->digest1_ofs = p - r->addr();
      p = put_string(p, "d41d8cd98f00b204e9800998ecf8427e");
      r->digest2_ofs = p - r->addr();
      p = put_string(p, "d41d8cd98f00b204e9800998ecf8427e");
      data.push_back(d);
      r->start_ofs = d - r->addr();
      d += round_up(sizes[i], Page);
    }
  data_end = d;
  if (data_at < p)
    {
      std::fprintf(stderr, "zq_bench: module data at %lx overlaps the directory (ends %lx)\n",
                   static_cast<unsigned long>(data_at), static_cast<unsigned long>(p));
      std::abort();
    }

  // the loader's PE/COFF header as far as its extent goes: SizeOfImage and the last section,
  // which the image tool extends over the payload
  uint64_t const size = round_up(data_end - image, Page);
  zq_test::write_pe_stand_in(image, size, size);

  std::memset(reinterpret_cast<char *>(&image_info) + 32, 0, sizeof(Image_info) - 32);
  image_info.post_processed = 2;
  image_info.reserved1 = 3;
  image_info.start_addr = 0;
  image_info.loader_end = Page;
  image_info.payload_start = Page;
  image_info.mod_header_offset = h - image;
  image_info.attr_offset = Page;
  host_image_start = image;
  init_modules_infos();
}

void Directory::reserve(Boot_modules &mods) const
{
  regions.add(Region(image, image + Page - 1, ".bootstrap", Region::Boot), false);
  mods.reserve();
}

void Directory::restore() const
{
  for (Region *r = regions.begin(); r < regions.end();)
    if (r->name() == mod_region_name)
      regions.remove(r);
    else
      ++r;
  for (unsigned i = 0; i < sizes.size(); ++i)
    {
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
  _state.counters["ratio"] = _floor > 0 ? _loader / _floor : 0;
  _state.counters["floor_us"]
    = benchmark::Counter(_floor * 1e6 / static_cast<double>(_state.iterations()));
  if (_calls > 0)
    _state.counters["calls_ratio"] = _loader / _calls;
  if (bytes)
    _state.SetBytesProcessed(static_cast<int64_t>(_state.iterations() * bytes));
}

} // namespace zq_bench
