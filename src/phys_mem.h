#pragma once
// Physical memory as the loader reaches it: every read or write of RAM, of the image and of
// the kernel's pages by its physical address goes through here. The firmware maps memory one
// to one, so on the target an address is its pointer (phys_mem_target.cc); host builds place
// test RAM wherever the host has room (tests/fakes/phys_mem_fake.cc).

#include <stdint.h>

// The pointer through which the loader reaches physical address addr.
void *phys_ptr(uint64_t addr);
// The physical address that p (from phys_ptr, or into the loader's own image) stands for.
uint64_t phys_addr(void const *p);

template <typename T> T *phys_ptr(uint64_t addr) { return static_cast<T *>(phys_ptr(addr)); }
