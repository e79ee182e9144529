#pragma once
// The qemu_virt board: QEMU's "virt" machine under stock UEFI firmware (EDK2, U-Boot), one
// kernel node, RAM from 0x40000000 as the firmware's memory map describes it, the PL011 UART
// at 0x09000000. Everything else is the UEFI platform's (efi_platform.h).
//
// The firmware lives in that RAM and stays active until the kernel takes over: the platform
// takes RAM from the firmware's memory map and enters every range the firmware still uses into
// the region list. Before the kernel starts, the memory it receives (its image, the pager's and
// the root task's, the modules, the module information record) is taken from the firmware as
// loader code: it lies in what the firmware counts as free, which EDK2 maps non-executable,
// and the firmware must not hand it out while it still runs (its timer events, its run-time
// services).

#include "board.h"

extern Board_description const qemu_virt_board;
