#pragma once
// Physical memory as the loader reaches it: every read or write of RAM, of the image and of
// the kernel's pages by its physical address goes through here.
//
// Each build provides phys_mem_impl.h on its include path with these two, inline or not:
//
//   void *phys_ptr(uint64_t addr);      the pointer through which the loader reaches
//                                       physical address addr
//   uint64_t phys_addr(void const *p);  the physical address that p (from phys_ptr, or into
//                                       the loader's own image) stands for
//
// The firmware maps memory one to one, so on the target an address is its pointer, inline
// (src/ARCH-arm64/inc: the directory's accessors call these in every loop over the modules);
// host builds place RAM wherever the host has room (src/host).

#include <stdint.h>

#include "phys_mem_impl.h"

template <typename T> T *phys_ptr(uint64_t addr) { return static_cast<T *>(phys_ptr(addr)); }
