// Physical memory on the target: the firmware's identity mapping.

#include "phys_mem.h"

void *phys_ptr(uint64_t addr) { return reinterpret_cast<void *>(addr); }
uint64_t phys_addr(void const *p) { return reinterpret_cast<uint64_t>(p); }
