#pragma once
// What the boot loader and the sample kernel share (the kernel info page, the kernel options
// record, the module information record): the loader's own header, zq/boot.h.

#include "zq/boot.h"

// hidden: the kernel's own symbols are reached PC-relative, without GOT entries to relocate
#pragma GCC visibility push(hidden)

// The kernel's own KIP page and options record (kip.c).
extern struct zq_kip_page kernel_kip;
extern struct zq_kernel_options kernel_options;

#pragma GCC visibility pop
