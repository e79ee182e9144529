// The zynqmp board object, entered in the platform registry. Target builds only: host tests
// make boards of their own.

#include "ARCH-arm64/board_zynqmp.h"

namespace {
__attribute__((init_priority(101))) Platform_zynqmp board;
ZQ_REGISTER_PLATFORM(board);
}
