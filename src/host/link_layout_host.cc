// The link layout in host builds: the image's start and the end of the loader's data are what
// a test sets; no board is linked into the registry.

#include "host_platform.h"
#include "link_layout.h"

uint64_t host_image_start, host_image_end;

uint64_t bootstrap_image_start() { return host_image_start; }
uint64_t bootstrap_image_end() { return host_image_end; }

Platform_base *const *platform_registry_begin() { return nullptr; }
Platform_base *const *platform_registry_end() { return nullptr; }
