// The generic board object, entered in the platform registry, with the description that its
// probe fills. Target builds only: host tests make boards of their own.

#include "board_generic.h"
#include "startup_panic.h"

namespace {
Board_description found = { .name = "generic", .uart = nullptr, .uart_base = 0, .uart_clock = 0,
                            .uart_baud = 0, .uart_irq = 0, .claim_handed_over = nullptr };
__attribute__((init_priority(101))) Platform_generic board(found);
ZQ_REGISTER_PLATFORM(board);
}

// Debian's libfdt is built with the stack protector: its guard word and its stop.
extern "C" {
__attribute__((visibility("hidden"))) uintptr_t __stack_chk_guard = 0x5a71f0d7c3e1b2a9;
__attribute__((visibility("hidden"), noreturn)) void __stack_chk_fail()
{
  panic("stack smashed in the device-tree reader");
}
}
