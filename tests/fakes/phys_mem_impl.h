#pragma once
// Physical memory in host builds (src/phys_mem.h): windows of host memory standing for
// physical ranges, anywhere in the host's address space (phys_mem_fake.cc).

#include <stdint.h>

void *phys_ptr(uint64_t addr);
uint64_t phys_addr(void const *p);
