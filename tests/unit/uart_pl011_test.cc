// PL011 UART driver: exact register accesses against a recording register block.
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "drivers.h"
#include "recording_block.h"

namespace {

using P = Uart_pl011;

// The flag register is the status register; reads of DR give 'k', IFLS starts at 0x12.
struct Recording_block : zq_test::Recording_block
{
  Recording_block() : zq_test::Recording_block(P::FR, P::DR) { value = { { P::DR, 'k' }, { P::IFLS, 0x12 } }; }
};

using zq_test::Access;

constexpr uint32_t Virt_clock = 24000000;

TEST(UartPl011, StartupDisablesProgramsAndEnables)
{
  Recording_block regs;
  regs.value[P::CR] = 0x301;   // as the firmware left it
  Uart_pl011 uart(Virt_clock);
  EXPECT_TRUE(uart.startup(&regs));
  std::vector<Access> want = {
    { 'r', 0x18, 0 },                                       // transmitter idle
    { 'w', 0x30, 0 }, { 'w', 0x44, 0x7ff },                 // disable, clear interrupts
    { 'r', 0x30, 0 }, { 'r', 0x18, 0 }, { 'w', 0x30, 0 },   // change_mode(0, 115200)
    { 'w', 0x24, 13 }, { 'w', 0x28, 1 }, { 'w', 0x2c, 0x70 }, { 'w', 0x30, 0 },
    { 'w', 0x30, 0x301 },                                   // UART, TX and RX on
  };
  EXPECT_EQ(regs.log, want);
}

TEST(UartPl011, StartupWaitsForTheTransmitter)
{
  Recording_block regs;
  regs.status_values = { P::FR_BUSY, P::FR_BUSY, 0 };
  Uart_pl011 uart(Virt_clock);
  uart.startup(&regs);
  std::vector<Access> head(regs.log.begin(), regs.log.begin() + 4);
  std::vector<Access> want = { { 'r', 0x18, 8 }, { 'r', 0x18, 8 }, { 'r', 0x18, 0 }, { 'w', 0x30, 0 } };
  EXPECT_EQ(head, want);

  // a transmitter that never gets idle delays each wait by the poll limit only
  Recording_block stuck;
  stuck.status_default = P::FR_BUSY;
  stuck.log_status_reads = false;
  Uart_pl011 uart2(Virt_clock);
  EXPECT_TRUE(uart2.startup(&stuck));
  EXPECT_EQ(stuck.status_reads, 2 * 3000001u);   // startup and change_mode
  EXPECT_EQ(stuck.writes().back(), (Access{ 'w', 0x30, 0x301 }));
}

struct Mode_case { uint32_t clock; unsigned mode, baud; std::vector<Access> divisors; };

TEST(UartPl011, ChangeMode)
{
  std::vector<Mode_case> cases = {
    { Virt_clock, 0, 115200, { { 'w', 0x24, 13 }, { 'w', 0x28, 1 } } },   // 833.3 / 64
    { Virt_clock, 3, 115200, { { 'w', 0x24, 13 }, { 'w', 0x28, 1 } } },   // mode is ignored
    { Virt_clock, 0, 9600, { { 'w', 0x24, 156 }, { 'w', 0x28, 16 } } },   // 10000 / 64
    { 48000000, 0, 115200, { { 'w', 0x24, 26 }, { 'w', 0x28, 3 } } },     // 1666.7 rounds up
    { Virt_clock, 0, 0, {} },        // no baud: divisors left alone
    { 0, 0, 115200, {} },            // no clock: divisors left alone
  };
  for (auto const &c : cases)
    {
      Recording_block regs;
      Uart_pl011 uart(c.clock);
      uart.startup(&regs);
      regs.log.clear();
      EXPECT_TRUE(uart.change_mode(c.mode, c.baud));
      // the running UART is stopped around the change and restored as it was
      std::vector<Access> want = { { 'r', 0x30, 0x301 }, { 'r', 0x18, 0 }, { 'w', 0x30, 0 } };
      want.insert(want.end(), c.divisors.begin(), c.divisors.end());
      want.push_back({ 'w', 0x2c, 0x70 });
      want.push_back({ 'w', 0x30, 0x301 });
      EXPECT_EQ(regs.log, want) << "clock " << c.clock << " mode " << c.mode << " baud " << c.baud;
    }
}

TEST(UartPl011, WriteSendsEachByteAfterFlagPoll)
{
  Recording_block regs;
  Uart_pl011 uart(Virt_clock);
  uart.startup(&regs);
  regs.log.clear();
  EXPECT_EQ(uart.write("a\xff", 2, true), 2);
  std::vector<Access> want = { { 'r', 0x18, 0 }, { 'w', 0x00, 'a' }, { 'r', 0x18, 0 }, { 'w', 0x00, 0xff } };
  EXPECT_EQ(regs.log, want);
}

TEST(UartPl011, WriteZeroBytesTouchesNothing)
{
  Recording_block regs;
  Uart_pl011 uart(Virt_clock);
  uart.startup(&regs);
  regs.log.clear();
  EXPECT_EQ(uart.write("abc", 0, true), 0);
  EXPECT_EQ(uart.write("abc", 0, false), 0);
  EXPECT_TRUE(regs.log.empty());
}

TEST(UartPl011, NonBlockingWriteStopsAtFullFifo)
{
  Recording_block regs;
  Uart_pl011 uart(Virt_clock);
  uart.startup(&regs);
  regs.log.clear();
  regs.status_default = P::FR_TXFF;
  EXPECT_EQ(uart.write("abc", 3, false), 0);
  EXPECT_TRUE(regs.writes().empty());

  // one byte fits, then the FIFO is full
  regs.status_default = 0;
  regs.status_values = { 0, 0, P::FR_TXFF };
  EXPECT_EQ(uart.write("xyz", 3, false), 1);
  std::vector<Access> want = { { 'w', 0x00, 'x' } };
  EXPECT_EQ(regs.writes(), want);
}

TEST(UartPl011, StuckTransmitterWaitsAtMostThePollLimit)
{
  Recording_block regs;
  Uart_pl011 uart(Virt_clock);
  uart.startup(&regs);
  regs.log.clear();
  regs.log_status_reads = false;
  regs.status_default = P::FR_TXFF;
  regs.status_reads = 0;
  EXPECT_EQ(uart.write("q", 1, true), 1);
  EXPECT_EQ(regs.status_reads, 3000001u);
  std::vector<Access> want = { { 'w', 0x00, 'q' } };
  EXPECT_EQ(regs.writes(), want);
}

TEST(UartPl011, GetChar)
{
  Recording_block regs;
  Uart_pl011 uart(Virt_clock);
  uart.startup(&regs);

  regs.log.clear();
  regs.status_default = P::FR_RXFE;
  EXPECT_EQ(uart.char_avail(), 0);
  EXPECT_EQ(uart.get_char(false), -1);
  EXPECT_TRUE(regs.writes().empty());

  regs.log.clear();
  regs.status_values = { P::FR_RXFE, P::FR_RXFE, 0 };
  regs.value[P::DR] = 'k';
  EXPECT_EQ(uart.get_char(true), 'k');
  std::vector<Access> want = { { 'r', 0x18, 0x10 }, { 'r', 0x18, 0x10 }, { 'r', 0x18, 0 },
                               { 'r', 0x00, 'k' } };
  EXPECT_EQ(regs.log, want);

  // a character with a framing error: its byte, and the error flags are cleared
  regs.log.clear();
  regs.status_default = 0;
  regs.value[P::DR] = 0x100 | 'z';
  EXPECT_EQ(uart.get_char(false), 'z');
  want = { { 'r', 0x18, 0 }, { 'r', 0x00, 0x17a }, { 'w', 0x04, 0 } };
  EXPECT_EQ(regs.log, want);
}

TEST(UartPl011, IrqControlAndShutdown)
{
  Recording_block regs;
  Uart_pl011 uart(Virt_clock);
  uart.startup(&regs);
  regs.log.clear();
  uart.irq_ack();
  EXPECT_TRUE(uart.enable_rx_irq(true));
  EXPECT_TRUE(uart.enable_rx_irq(false));
  uart.shutdown();
  std::vector<Access> want = {
    { 'w', 0x44, 0x50 },
    // receive trigger at 1/8, the transmit trigger (1/2) kept; pending cleared; mask set
    { 'r', 0x34, 0x12 }, { 'w', 0x34, 0x02 }, { 'w', 0x44, 0x7ff }, { 'w', 0x38, 0x50 },
    { 'r', 0x34, 0x02 }, { 'w', 0x34, 0x02 }, { 'w', 0x44, 0x7ff }, { 'w', 0x38, 0 },
    { 'r', 0x18, 0 }, { 'w', 0x30, 0 },
  };
  EXPECT_EQ(regs.log, want);
}

} // namespace
