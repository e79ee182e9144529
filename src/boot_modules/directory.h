#pragma once
// The module directory in the loader's own image: the info block, the directory globals and
// their one-time set-up.

#include <stdint.h>

#include "format.h"
#include "link_layout.h"

extern Image_info image_info;

// The directory header, where the loader reaches it (its physical address: addr()).
extern Mod_header *mod_header;

// One past the terminating NUL of the highest-placed directory string.
extern uint64_t mod_strings_end;

// The loaded image as the directory check saw it, [image_extent_begin, image_extent_end): what
// the firmware filled from the file (0 before init_modules_infos).
extern uint64_t image_extent_begin, image_extent_end;

// The directory's record with this index (not range-checked).
Mod_info *mod_info(unsigned index);

// Rebases and validates the image info block, locates the module directory, checks it against
// the image and records the extent of its strings. Runs once, before the startup sequence.
void init_modules_infos();
