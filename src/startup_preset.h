#pragma once
// Presetting of free RAM to a byte value before the kernel starts ("-presetmem=").

#include "region.h"

// Fills [begin, end] (inclusive) with value, announcing it.
void verbose_memset(unsigned long begin, unsigned long end, zq_uint8_t value);
// Fills every gap of RAM that no entry of regions occupies, one fill per gap.
void preset_free_ram(zq_uint8_t value);
