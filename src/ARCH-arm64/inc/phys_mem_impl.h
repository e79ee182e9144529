#pragma once
// Physical memory on the target (src/phys_mem.h): the firmware's identity mapping.

#include <stdint.h>

inline void *phys_ptr(uint64_t addr) { return reinterpret_cast<void *>(addr); }
inline uint64_t phys_addr(void const *p) { return reinterpret_cast<uint64_t>(p); }
