#pragma once
// The boot image payload (src/boot_modules/): the formats (format.h), the directory and its
// check (directory.h, directory_check.h), attributes (attributes.h), the module provider and
// relocation (provider.h) and the module information record (mbi.h).

#include "boot_modules/attributes.h"
#include "boot_modules/directory.h"
#include "boot_modules/format.h"
#include "boot_modules/mbi.h"
#include "boot_modules/provider.h"
