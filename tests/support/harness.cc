/*
 * Gives tests a recorded console and memory at chosen physical addresses. Console_capture routes
 * the loader's output into its uart while it lives; that output is buffered in zq_host_stdout, so
 * the stream is flushed before the uart is switched, read or cleared. Mapped_memory owns one mmap
 * region and, for Anywhere, its phys_map entry.
 */
#include "harness.h"

#include <sanitizer/asan_interface.h>
#include <sys/mman.h>

#include <cstring>
#include <fstream>
#include <stdexcept>

#include "startup_panic.h"

namespace zq_test {

int source_line(char const *path, char const *text, char const *after)
{
  std::ifstream f(std::string(ZQ_SOURCE_DIR) + "/" + path);
  std::string line;
  for (int n = 1; std::getline(f, line); ++n)
    {
      // The line that contains after is itself searched for text.
      if (after && line.find(after) != std::string::npos)
        after = nullptr;
      if (!after && line.find(text) != std::string::npos)
        return n;
    }
  return 0;
}

Console_capture::Console_capture()
{
  fflush(zq_host_stdout);
  set_console(&uart);
  install_platform(&platform);
  stop_record = {};
}

Console_capture::~Console_capture()
{
  fflush(zq_host_stdout);
  set_console(nullptr);
  install_platform(nullptr);
}

std::string Console_capture::raw()
{
  fflush(zq_host_stdout);
  return uart.out;
}

std::string Console_capture::text()
{
  std::string r = raw(), t;
  // Only a CR directly before an LF is dropped: "a\r\r\n" becomes "a\r\n".
  for (size_t i = 0; i < r.size(); ++i)
    if (!(r[i] == '\r' && i + 1 < r.size() && r[i + 1] == '\n'))
      t += r[i];
  return t;
}

void Console_capture::clear()
{
  fflush(zq_host_stdout);
  uart.out.clear();
  uart.calls.clear();
}

namespace {
constexpr uint64_t Page = 4096;
uint64_t page_round_up(uint64_t v) { return (v + Page - 1) & ~(Page - 1); }
}

// Guarded with s = 0x1800 maps 0x3000 bytes: the front page, then 0x2000 whose last 0x800 are
// poisoned.
Mapped_memory::Mapped_memory(uint64_t a, uint64_t s, Place place, Guard guard)
: addr(a), size(s), _map_size(page_round_up(s ? s : 1) + (guard == Guarded ? Page : 0)),
  _place(place)
{
  uint64_t const front = guard == Guarded ? Page : 0;
  void *want = place == At_address ? reinterpret_cast<void *>(a - front) : nullptr;
  int const flags = MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE
                    | (place == At_address ? MAP_FIXED_NOREPLACE : 0);
  void *p = mmap(want, _map_size, PROT_READ | PROT_WRITE, flags, -1, 0);
  // A kernel that does not know MAP_FIXED_NOREPLACE takes the address as a hint and may map
  // elsewhere.
  if (p == MAP_FAILED || (want && p != want))
    {
      if (p != MAP_FAILED)
        munmap(p, _map_size);
      throw std::runtime_error("cannot map test memory at the requested address");
    }
  _map = static_cast<uint8_t *>(p);
  host = _map + front;
  if (place == Anywhere && !phys_map(addr, host, size))
    {
      // The destructor does not run when the constructor throws.
      munmap(_map, _map_size);
      throw std::runtime_error("no free window for test memory");
    }
  if (guard == Guarded)
    {
      ASAN_POISON_MEMORY_REGION(_map, Page);
      ASAN_POISON_MEMORY_REGION(host + size, _map + _map_size - host - size);
    }
}

void Mapped_memory::open_tail()
{
  ASAN_UNPOISON_MEMORY_REGION(host + size, _map + _map_size - host - size);
}

Mapped_memory::~Mapped_memory()
{
  if (_place == Anywhere)
    phys_unmap(host);
  // Poison left behind could hit whatever is mapped at these addresses next.
  ASAN_UNPOISON_MEMORY_REGION(_map, _map_size);
  munmap(_map, _map_size);
}

} // namespace zq_test
