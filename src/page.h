#pragma once
// Pages of 4096 bytes, in which the firmware hands out memory, the loader reserves and moves it
// and the image tool lays out the payload; rounding to them and to other powers of two.

#include <stdint.h>

inline constexpr uint64_t page_size = 4096;

// v rounded up to a multiple of align, a power of two (wrapping past the top to 0).
constexpr uint64_t align_up(uint64_t v, uint64_t align) { return (v + align - 1) & ~(align - 1); }

// a rounded down and up to a page boundary (page_up wraps past the top to 0).
constexpr uint64_t page_down(uint64_t a) { return a & ~(page_size - 1); }
constexpr uint64_t page_up(uint64_t a) { return align_up(a, page_size); }
