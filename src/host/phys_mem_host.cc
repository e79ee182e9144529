// Physical memory in host builds: windows of host memory standing for physical ranges
// (phys_map), anywhere in the host's address space; an address outside every window is its
// own pointer (memory a test maps at that very address), unless phys_unmapped_hook says where
// it is.

#include <algorithm>
#include <iterator>
#include <span>

#include "host_platform.h"
#include "phys_mem.h"

namespace {

struct Window
{
  uint64_t phys, size;
  uint8_t *host;   // null: a free slot
};
Window windows[phys_window_slots];

std::span<Window const> in_use() { return { windows, phys_windows_used }; }

} // namespace

unsigned phys_windows_used;
void *(*phys_unmapped_hook)(uint64_t addr);

bool phys_map(uint64_t phys, void *host, uint64_t size)
{
  for (unsigned i = 0; i < std::size(windows); ++i)
    if (!windows[i].host)
      {
        windows[i] = { phys, size, static_cast<uint8_t *>(host) };
        phys_windows_used = std::max(phys_windows_used, i + 1);
        return true;
      }
  return false;
}

void phys_unmap(void *host)
{
  for (Window &w : windows)
    if (w.host == host)
      w = {};
  while (phys_windows_used && !windows[phys_windows_used - 1].host)
    --phys_windows_used;
}

// A window's end (one past its last byte) belongs to it too, unless another window begins
// there (in the physical or the host range): the loader computes ends and sizes from such
// addresses.
void *phys_window_ptr(uint64_t addr)
{
  for (Window const &w : in_use())
    if (w.host && addr - w.phys < w.size)
      return w.host + (addr - w.phys);
  for (Window const &w : in_use())
    if (w.host && addr - w.phys == w.size)
      return w.host + w.size;
  if (phys_unmapped_hook)
    return phys_unmapped_hook(addr);
  return reinterpret_cast<void *>(addr);
}

uint64_t phys_window_addr(void const *p)
{
  auto const *b = static_cast<uint8_t const *>(p);
  for (Window const &w : in_use())
    if (w.host && b >= w.host && static_cast<uint64_t>(b - w.host) < w.size)
      return w.phys + static_cast<uint64_t>(b - w.host);
  for (Window const &w : in_use())
    if (w.host && b == w.host + w.size)
      return w.phys + w.size;
  return reinterpret_cast<uint64_t>(p);
}
