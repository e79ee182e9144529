// The qemu_virt board object, entered in the platform registry. Target builds only: host tests
// make boards of their own.

#include "ARCH-arm64/board_qemu_virt.h"
#include "efi_platform.h"

namespace {
__attribute__((init_priority(101))) Platform_efi board(qemu_virt_board);
ZQ_REGISTER_PLATFORM(board);
}
