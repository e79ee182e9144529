// The link layout's symbols (bootstrap.ld).

#include "link_layout.h"

// Declared as arrays, so the bare name yields the address the linker assigned; the bytes there are
// not read here.
extern "C" char const _bootstrap_image_start[] __attribute__((visibility("hidden")));
extern "C" char const _bootstrap_image_end[] __attribute__((visibility("hidden")));
extern "C" Platform_base *const __platform_registry_start[];
extern "C" Platform_base *const __platform_registry_end[];

uint64_t bootstrap_image_start() { return reinterpret_cast<uint64_t>(_bootstrap_image_start); }
uint64_t bootstrap_image_end() { return reinterpret_cast<uint64_t>(_bootstrap_image_end); }

// The array name decays to a pointer to the first entry; equal bounds mean an empty registry.
Platform_base *const *platform_registry_begin() { return __platform_registry_start; }
Platform_base *const *platform_registry_end() { return __platform_registry_end; }
