// The UEFI platform made from a board description: init() fills the kernel UART record from
// the description and starts the description's UART driver (for its clock) at its base, 8N1 at
// its baud rate, as the console; boot_kernel() runs the board's hand-over step only when the
// description names one.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "efi_platform.h"
#include "firmware_fake.h"
#include "harness.h"
#include "startup_kernel_options.h"
#include "startup_panic.h"

using zq_test::Console_capture;
using zq_test::Rebooted;

namespace {

// The UART driver of the test board: what the platform asked of it.
struct Test_uart : zq_host::Recording_uart
{
  uint32_t clock = 0;
  uint64_t started_at = ~0ULL;   // the register block's base
  std::vector<std::pair<unsigned, unsigned>> modes;

  bool startup(Mmio_register_block const *regs) override
  {
    started_at = regs->addr(0);
    return true;
  }
  bool change_mode(unsigned mode, unsigned baud) override
  {
    modes.push_back({ mode, baud });
    return true;
  }
};
Test_uart test_uart;
Uart &test_uart_driver(uint32_t clock)
{
  test_uart.clock = clock;
  return test_uart;
}
int handed_over;
void count_hand_over()
{
  ++handed_over;
}

Board_description const board = {
  .name = "test_efi",
  .uart = test_uart_driver,
  .uart_base = 0x1c090000,
  .uart_clock = 14745600,
  .uart_baud = 38400,
  .uart_irq = 37,
  .claim_handed_over = count_hand_over,
};

} // namespace

TEST(PlatformEfi, InitStartsTheDescribedUartAsTheConsole)
{
  Console_capture c;
  kernel_uart_config = {};
  uint32_t const flags = loader_kernel_option_flags;
  loader_kernel_option_flags = 0;
  Platform_efi p(board);
  p.init();
  EXPECT_EQ(test_uart.clock, 14745600u);
  EXPECT_EQ(test_uart.started_at, 0x1c090000u);
  EXPECT_EQ(test_uart.modes, (std::vector<std::pair<unsigned, unsigned>>{ { 3, 38400 } }));
  EXPECT_EQ(console(), &test_uart);
  EXPECT_EQ(kernel_uart_config.base_baud, 14745600u);
  EXPECT_EQ(kernel_uart_config.baud, 38400u);
  EXPECT_EQ(kernel_uart_config.irq, 37u);
  EXPECT_EQ(kernel_uart_config.flags, 0u);
  EXPECT_EQ(kernel_uart_config.access_type, ZQ_UART_ACCESS_MMIO32);
  EXPECT_EQ(kernel_uart_config.base_address, 0x1c090000u);
  EXPECT_EQ(loader_kernel_option_flags, Kernel_options::Flag_board_uart);
  EXPECT_EQ(p.board.name, std::string("test_efi"));
  loader_kernel_option_flags = flags;
  kernel_uart_config = {};
}

namespace {
void returning_kernel() {}
} // namespace

// The hand-over step runs once before the jump when the description names one, and not at all
// when it does not; the watchdog and the network cards are stopped either way.
TEST(PlatformEfi, BootKernelRunsTheBoardsHandOverStepOnlyWhenItHasOne)
{
  for (bool with_step : { true, false })
    {
      SCOPED_TRACE(with_step ? "with the step" : "without");
      Console_capture c;
      Firmware fw;
      Board_description d = board;
      if (!with_step)
        d.claim_handed_over = nullptr;
      Platform_efi p(d);
      handed_over = 0;
      EXPECT_THROW(p.boot_kernel(reinterpret_cast<unsigned long>(&returning_kernel)), Rebooted);
      EXPECT_EQ(handed_over, with_step ? 1 : 0);
      EXPECT_EQ(watchdog_calls.size(), 1u);
      EXPECT_TRUE(stop_record.exited);
      EXPECT_EQ(stop_record.exit_code, -100);   // the kernel returned
    }
}
