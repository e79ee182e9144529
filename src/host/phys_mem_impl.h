#pragma once
// Physical memory in host builds (src/phys_mem.h): windows of host memory standing for
// physical ranges, anywhere in the host's address space (phys_mem_host.cc). While no window is
// mapped and no hook set, every address is its own pointer without a call: the benchmarks map
// their RAM at its own address and time the loader's loops over the modules, whose accessors use the seam.

#include <stdint.h>

extern unsigned phys_windows_used;   // the window slots in use are among the first this many
extern void *(*phys_unmapped_hook)(uint64_t addr);   // (host_platform.h)
void *phys_window_ptr(uint64_t addr);
uint64_t phys_window_addr(void const *p);

inline void *phys_ptr(uint64_t addr)
{
  return phys_windows_used || phys_unmapped_hook ? phys_window_ptr(addr)
                                                 : reinterpret_cast<void *>(addr);
}
inline uint64_t phys_addr(void const *p)
{ return phys_windows_used ? phys_window_addr(p) : reinterpret_cast<uint64_t>(p); }
