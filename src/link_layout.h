#pragma once
// What the link layout places: the loader image's first byte, the end of the loader's own
// program data and the bounds of the platform registry. The target reads the linker script's symbols (link_layout_target.cc);
// host builds set the values in a fake.

#include <stdint.h>

class Platform_base;

// Address of the image's first byte (its header, not the code entry): _bootstrap_image_start.
uint64_t bootstrap_image_start();
// End of the loader's own program data (its last byte + 1): _bootstrap_image_end.
uint64_t bootstrap_image_end();

// The entries that ZQ_REGISTER_PLATFORM collected, in link order.
Platform_base *const *platform_registry_begin();
Platform_base *const *platform_registry_end();
