#pragma once
// Physical memory as the loader reaches it: every read or write of RAM, of the image and of
// the kernel's pages by its physical address goes through here. The firmware maps memory one
// to one, so on the target an address is its pointer (inline below: the directory's accessors
// call these in every loop over the modules); host builds place test RAM wherever the host
// has room (tests/fakes/phys_mem_fake.cc). The target build defines ZQ_PHYS_MEM_IDENTITY.

#include <stdint.h>

#if ZQ_PHYS_MEM_IDENTITY
// The pointer through which the loader reaches physical address addr.
inline void *phys_ptr(uint64_t addr) { return reinterpret_cast<void *>(addr); }
// The physical address that p (from phys_ptr, or into the loader's own image) stands for.
inline uint64_t phys_addr(void const *p) { return reinterpret_cast<uint64_t>(p); }
#else
void *phys_ptr(uint64_t addr);
uint64_t phys_addr(void const *p);
#endif

template <typename T> T *phys_ptr(uint64_t addr) { return static_cast<T *>(phys_ptr(addr)); }
