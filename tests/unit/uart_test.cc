// Cadence UART driver: exact register accesses against a recording register block.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "drivers.h"
#include "recording_block.h"

namespace {

// The status register SR; reads of the FIFO give 'k'.
struct Recording_block : zq_test::Recording_block
{
  Recording_block() : zq_test::Recording_block(Uart_cadence::SR, Uart_cadence::FIFO)
  { value = { { Uart_cadence::FIFO, 'k' } }; }
};

using zq_test::Access;

constexpr uint32_t Board_clock = 99648000;

TEST(UartCadence, StartupResetsProgramsAndEnables)
{
  Recording_block regs;
  Uart_cadence uart(Board_clock);
  EXPECT_TRUE(uart.startup(&regs));
  std::vector<Access> want = {
    { 'w', 0x00, 0x03 }, { 'w', 0x34, 4 }, { 'w', 0x18, 173 }, { 'w', 0x04, 0x20 }, { 'w', 0x00, 0x14 },
  };
  EXPECT_EQ(regs.log, want);
}

struct Mode_case { uint32_t clock; unsigned mode, baud; std::vector<Access> want; };

TEST(UartCadence, ChangeMode)
{
  std::vector<Mode_case> cases = {
    { Board_clock, 0, 115200, { { 'w', 0x34, 4 }, { 'w', 0x18, 173 }, { 'w', 0x04, 0x20 } } },
    { Board_clock, 3, 115200, { { 'w', 0x34, 4 }, { 'w', 0x18, 173 }, { 'w', 0x04, 0x20 } } },
    { Board_clock, 0, 0, { { 'w', 0x34, 4 }, { 'w', 0x18, 0 }, { 'w', 0x04, 0x20 } } },
    { 0, 0, 115200, { { 'w', 0x04, 0x20 } } },  // no clock: baud rate left alone
  };
  for (auto const &c : cases)
    {
      Recording_block regs;
      Uart_cadence uart(c.clock);
      uart.startup(&regs);
      regs.log.clear();
      EXPECT_TRUE(uart.change_mode(c.mode, c.baud));
      EXPECT_EQ(regs.log, c.want) << "clock " << c.clock << " mode " << c.mode << " baud " << c.baud;
    }
}

TEST(UartCadence, WriteSendsEachByteAfterStatusPoll)
{
  Recording_block regs;
  Uart_cadence uart(Board_clock);
  uart.startup(&regs);
  regs.log.clear();
  EXPECT_EQ(uart.write("a\xff", 2, true), 2);
  std::vector<Access> want = { { 'r', 0x2c, 0 }, { 'w', 0x30, 'a' }, { 'r', 0x2c, 0 }, { 'w', 0x30, 0xff } };
  EXPECT_EQ(regs.log, want);
}

TEST(UartCadence, WriteZeroBytesTouchesNothing)
{
  Recording_block regs;
  Uart_cadence uart(Board_clock);
  uart.startup(&regs);
  regs.log.clear();
  EXPECT_EQ(uart.write("abc", 0, true), 0);
  EXPECT_EQ(uart.write("abc", 0, false), 0);
  EXPECT_TRUE(regs.log.empty());
}

TEST(UartCadence, NonBlockingWriteStopsAtFullFifo)
{
  Recording_block regs;
  Uart_cadence uart(Board_clock);
  uart.startup(&regs);
  regs.log.clear();
  regs.status_default = Uart_cadence::SR_TX_FULL;
  EXPECT_EQ(uart.write("abc", 3, false), 0);
  EXPECT_TRUE(regs.writes().empty());

  // one byte fits, then the FIFO is full
  regs.status_default = 0;
  regs.status_values = { 0, 0, Uart_cadence::SR_TX_FULL };
  EXPECT_EQ(uart.write("xyz", 3, false), 1);
  std::vector<Access> want = { { 'w', 0x30, 'x' } };
  EXPECT_EQ(regs.writes(), want);
}

TEST(UartCadence, StuckTransmitterWaitsAtMostThePollLimit)
{
  Recording_block regs;
  Uart_cadence uart(Board_clock);
  uart.startup(&regs);
  regs.log.clear();
  regs.log_status_reads = false;
  regs.status_default = Uart_cadence::SR_TX_FULL;
  regs.status_reads = 0;
  EXPECT_EQ(uart.write("q", 1, true), 1);
  EXPECT_EQ(regs.status_reads, 3000001u);
  std::vector<Access> want = { { 'w', 0x30, 'q' } };
  EXPECT_EQ(regs.writes(), want);
}

TEST(UartCadence, GetChar)
{
  Recording_block regs;
  Uart_cadence uart(Board_clock);
  uart.startup(&regs);

  regs.log.clear();
  regs.status_default = Uart_cadence::SR_RX_EMPTY;
  EXPECT_EQ(uart.char_avail(), 0);
  EXPECT_EQ(uart.get_char(false), -1);
  EXPECT_TRUE(regs.writes().empty());

  regs.log.clear();
  regs.status_values = { Uart_cadence::SR_RX_EMPTY, Uart_cadence::SR_RX_EMPTY, 0 };
    EXPECT_EQ(uart.get_char(true), 'k');
  std::vector<Access> want = { { 'r', 0x2c, 2 }, { 'r', 0x2c, 2 }, { 'r', 0x2c, 0 },
                               { 'w', 0x14, 1 }, { 'r', 0x30, 'k' } };
  EXPECT_EQ(regs.log, want);
}

TEST(UartCadence, IrqControl)
{
  Recording_block regs;
  Uart_cadence uart(Board_clock);
  uart.startup(&regs);
  regs.log.clear();
  uart.irq_ack();
  EXPECT_TRUE(uart.enable_rx_irq(true));
  EXPECT_TRUE(uart.enable_rx_irq(false));
  uart.shutdown();
  std::vector<Access> want = {
    { 'w', 0x14, 1 },
    { 'w', 0x20, 1 }, { 'w', 0x14, 0xffffffff }, { 'w', 0x08, 1 },
    { 'w', 0x20, 1 }, { 'w', 0x14, 0xffffffff }, { 'w', 0x08, 0 },
    { 'w', 0x00, 0x28 },
  };
  EXPECT_EQ(regs.log, want);
}

TEST(MmioRegisterBlock, AddressArithmeticAndWidths)
{
  alignas(8) static uint8_t mem[64];
  uint64_t base = reinterpret_cast<uint64_t>(mem);
  Mmio_register_block b0(base, 0), b2(base, 2);
  EXPECT_EQ(b0.addr(0x2c), base + 0x2c);
  EXPECT_EQ(b2.addr(3), base + 12);
  b2.write32(3, 0x11223344);
  EXPECT_EQ(b0.read32(12), 0x11223344u);
  EXPECT_EQ(b0.read8(12), 0x44u);
  EXPECT_EQ(b0.read16(14), 0x1122u);
  b0.write8(12, 0xaa);
  b0.write16(14, 0xbbcc);
  EXPECT_EQ(b2.read32(3), 0xbbcc33aau);
}

} // namespace
