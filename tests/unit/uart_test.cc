// The UART drivers (Cadence, PL011): exact register accesses against a recording register
// block. What every polled driver does is one suite over a table of drivers; what only one
// driver does follows it.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "drivers.h"
#include "recording_block.h"

namespace {

using zq_test::Access;
using P = Uart_pl011;

constexpr uint32_t Zynqmp_clock = 99648000;
constexpr uint32_t Virt_clock = 24000000;

struct Mode_case
{
  uint32_t clock;
  unsigned mode, baud;
  std::vector<Access> want;   // the accesses of change_mode on a started UART
};

struct Driver
{
  char const *name;
  std::function<std::unique_ptr<Uart>(uint32_t clock)> make;
  uint32_t clock;                               // the board's input clock
  unsigned long status_reg, data_reg;
  uint32_t tx_full, rx_empty;                   // status bits
  std::map<unsigned long, uint32_t> preset;     // register values before startup
  std::vector<Access> startup;                  // startup()'s accesses
  std::vector<Mode_case> modes;
  std::vector<Access> read_tail;                // a read's accesses behind the status reads
  std::vector<Access> irq_and_shutdown;         // irq_ack, enable_rx_irq(true), (false), shutdown
};

// The PL011 stops a running UART around a mode change and restores its control register.
std::vector<Access> pl011_mode(std::vector<Access> divisors)
{
  std::vector<Access> want = { { 'r', 0x30, 0x301 }, { 'r', 0x18, 0 }, { 'w', 0x30, 0 } };
  want.insert(want.end(), divisors.begin(), divisors.end());
  want.push_back({ 'w', 0x2c, 0x70 });
  want.push_back({ 'w', 0x30, 0x301 });
  return want;
}

std::vector<Driver> const drivers = {
  { "Cadence", [](uint32_t c) { return std::make_unique<Uart_cadence>(c); }, Zynqmp_clock,
    Uart_cadence::SR, Uart_cadence::FIFO, Uart_cadence::SR_TX_FULL, Uart_cadence::SR_RX_EMPTY,
    { { Uart_cadence::FIFO, 'k' } },   // reads of the FIFO give 'k'
    // reset, change_mode(0, 115200), enable
    { { 'w', 0x00, 0x03 }, { 'w', 0x34, 4 }, { 'w', 0x18, 173 }, { 'w', 0x04, 0x20 }, { 'w', 0x00, 0x14 } },
    {
      { Zynqmp_clock, 0, 115200, { { 'w', 0x34, 4 }, { 'w', 0x18, 173 }, { 'w', 0x04, 0x20 } } },
      { Zynqmp_clock, 3, 115200, { { 'w', 0x34, 4 }, { 'w', 0x18, 173 }, { 'w', 0x04, 0x20 } } },
      { Zynqmp_clock, 0, 0, { { 'w', 0x34, 4 }, { 'w', 0x18, 0 }, { 'w', 0x04, 0x20 } } },
      { 0, 0, 115200, { { 'w', 0x04, 0x20 } } },  // no clock: baud rate left alone
    },
    { { 'w', 0x14, 1 }, { 'r', 0x30, 'k' } },
    {
      { 'w', 0x14, 1 },
      { 'w', 0x20, 1 }, { 'w', 0x14, 0xffffffff }, { 'w', 0x08, 1 },
      { 'w', 0x20, 1 }, { 'w', 0x14, 0xffffffff }, { 'w', 0x08, 0 },
      { 'w', 0x00, 0x28 },
    } },
  { "Pl011", [](uint32_t c) { return std::make_unique<Uart_pl011>(c); }, Virt_clock,
    P::FR, P::DR, P::FR_TXFF, P::FR_RXFE,
    { { P::DR, 'k' }, { P::IFLS, 0x12 }, { P::CR, 0x301 } },   // CR as the firmware left it
    {
      { 'r', 0x18, 0 },                                       // transmitter idle
      { 'w', 0x30, 0 }, { 'w', 0x44, 0x7ff },                 // disable, clear interrupts
      { 'r', 0x30, 0 }, { 'r', 0x18, 0 }, { 'w', 0x30, 0 },   // change_mode(0, 115200)
      { 'w', 0x24, 13 }, { 'w', 0x28, 1 }, { 'w', 0x2c, 0x70 }, { 'w', 0x30, 0 },
      { 'w', 0x30, 0x301 },                                   // UART, TX and RX on
    },
    {
      { Virt_clock, 0, 115200, pl011_mode({ { 'w', 0x24, 13 }, { 'w', 0x28, 1 } }) },  // 833.3 / 64
      { Virt_clock, 3, 115200, pl011_mode({ { 'w', 0x24, 13 }, { 'w', 0x28, 1 } }) },  // mode ignored
      { Virt_clock, 0, 9600, pl011_mode({ { 'w', 0x24, 156 }, { 'w', 0x28, 16 } }) },  // 10000 / 64
      { 48000000, 0, 115200, pl011_mode({ { 'w', 0x24, 26 }, { 'w', 0x28, 3 } }) },    // 1666.7 up
      { Virt_clock, 0, 230400, pl011_mode({ { 'w', 0x24, 6 }, { 'w', 0x28, 33 } }) },  // 416.7: FBRD's bit 5
      { Virt_clock, 0, 0, pl011_mode({}) },        // no baud: divisors left alone
      { 0, 0, 115200, pl011_mode({}) },            // no clock: divisors left alone
    },
    { { 'r', 0x00, 'k' } },
    {
      { 'w', 0x44, 0x50 },
      // receive trigger at 1/8, the transmit trigger (1/2) kept; pending cleared; mask set
      { 'r', 0x34, 0x12 }, { 'w', 0x34, 0x02 }, { 'w', 0x44, 0x7ff }, { 'w', 0x38, 0x50 },
      { 'r', 0x34, 0x02 }, { 'w', 0x34, 0x02 }, { 'w', 0x44, 0x7ff }, { 'w', 0x38, 0 },
      { 'r', 0x18, 0 }, { 'w', 0x30, 0 },
    } },
};

class UartDriver : public ::testing::TestWithParam<Driver>
{
protected:
  Driver const &d = GetParam();
  zq_test::Recording_block regs{ d.status_reg, d.data_reg };

  // A driver for clock on the recording block, started, the log cleared.
  std::unique_ptr<Uart> started(uint32_t clock)
  {
    regs.value = d.preset;
    std::unique_ptr<Uart> uart = d.make(clock);
    uart->startup(&regs);
    regs.log.clear();
    return uart;
  }
  std::unique_ptr<Uart> started() { return started(d.clock); }
};

TEST_P(UartDriver, StartupProgramsAndEnables)
{
  regs.value = d.preset;
  std::unique_ptr<Uart> uart = d.make(d.clock);
  EXPECT_TRUE(uart->startup(&regs));
  EXPECT_EQ(regs.log, d.startup);
}

TEST_P(UartDriver, ChangeMode)
{
  for (Mode_case const &c : d.modes)
    {
      regs.log.clear();
      std::unique_ptr<Uart> uart = started(c.clock);
      EXPECT_TRUE(uart->change_mode(c.mode, c.baud));
      EXPECT_EQ(regs.log, c.want) << "clock " << c.clock << " mode " << c.mode << " baud " << c.baud;
    }
}

TEST_P(UartDriver, WriteSendsEachByteAfterStatusPoll)
{
  std::unique_ptr<Uart> uart = started();
  EXPECT_EQ(uart->write("a\xff", 2, true), 2);
  std::vector<Access> want = { { 'r', d.status_reg, 0 }, { 'w', d.data_reg, 'a' },
                               { 'r', d.status_reg, 0 }, { 'w', d.data_reg, 0xff } };
  EXPECT_EQ(regs.log, want);
}

TEST_P(UartDriver, WriteZeroBytesTouchesNothing)
{
  std::unique_ptr<Uart> uart = started();
  EXPECT_EQ(uart->write("abc", 0, true), 0);
  EXPECT_EQ(uart->write("abc", 0, false), 0);
  EXPECT_TRUE(regs.log.empty());
}

TEST_P(UartDriver, NonBlockingWriteStopsAtFullFifo)
{
  std::unique_ptr<Uart> uart = started();
  regs.status_default = d.tx_full;
  EXPECT_EQ(uart->write("abc", 3, false), 0);
  EXPECT_TRUE(regs.writes().empty());

  // one byte fits, then the FIFO is full
  regs.status_default = 0;
  regs.status_values = { 0, 0, d.tx_full };
  EXPECT_EQ(uart->write("xyz", 3, false), 1);
  std::vector<Access> want = { { 'w', d.data_reg, 'x' } };
  EXPECT_EQ(regs.writes(), want);
}

TEST_P(UartDriver, StuckTransmitterWaitsAtMostThePollLimit)
{
  std::unique_ptr<Uart> uart = started();
  regs.log_status_reads = false;
  regs.status_default = d.tx_full;
  regs.status_reads = 0;
  EXPECT_EQ(uart->write("q", 1, true), 1);
  EXPECT_EQ(regs.status_reads, 3000001u);
  std::vector<Access> want = { { 'w', d.data_reg, 'q' } };
  EXPECT_EQ(regs.writes(), want);
}

TEST_P(UartDriver, GetChar)
{
  std::unique_ptr<Uart> uart = started();
  regs.status_default = d.rx_empty;
  EXPECT_EQ(uart->char_avail(), 0);
  EXPECT_EQ(uart->get_char(false), -1);
  EXPECT_TRUE(regs.writes().empty());

  regs.log.clear();
  regs.status_values = { d.rx_empty, d.rx_empty, 0 };
  EXPECT_EQ(uart->get_char(true), 'k');
  std::vector<Access> want = { { 'r', d.status_reg, d.rx_empty }, { 'r', d.status_reg, d.rx_empty },
                               { 'r', d.status_reg, 0 } };
  want.insert(want.end(), d.read_tail.begin(), d.read_tail.end());
  EXPECT_EQ(regs.log, want);
}

TEST_P(UartDriver, IrqControlAndShutdown)
{
  std::unique_ptr<Uart> uart = started();
  uart->irq_ack();
  EXPECT_TRUE(uart->enable_rx_irq(true));
  EXPECT_TRUE(uart->enable_rx_irq(false));
  uart->shutdown();
  EXPECT_EQ(regs.log, d.irq_and_shutdown);
}

INSTANTIATE_TEST_SUITE_P(Drivers, UartDriver, ::testing::ValuesIn(drivers),
                         [](::testing::TestParamInfo<Driver> const &i) { return std::string(i.param.name); });

// --- PL011 only -----------------------------------------------------------------------------

// The flag register is the status register; reads of DR give 'k', IFLS starts at 0x12.
struct Pl011_block : zq_test::Recording_block
{
  Pl011_block() : zq_test::Recording_block(P::FR, P::DR) { value = { { P::DR, 'k' }, { P::IFLS, 0x12 } }; }
};

TEST(UartPl011, StartupWaitsForTheTransmitter)
{
  Pl011_block regs;
  regs.status_values = { P::FR_BUSY, P::FR_BUSY, 0 };
  Uart_pl011 uart(Virt_clock);
  uart.startup(&regs);
  std::vector<Access> head(regs.log.begin(), regs.log.begin() + 4);
  std::vector<Access> want = { { 'r', 0x18, 8 }, { 'r', 0x18, 8 }, { 'r', 0x18, 0 }, { 'w', 0x30, 0 } };
  EXPECT_EQ(head, want);

  // a transmitter that never gets idle delays each wait by the poll limit only
  Pl011_block stuck;
  stuck.status_default = P::FR_BUSY;
  stuck.log_status_reads = false;
  Uart_pl011 uart2(Virt_clock);
  EXPECT_TRUE(uart2.startup(&stuck));
  EXPECT_EQ(stuck.status_reads, 2 * 3000001u);   // startup and change_mode
  EXPECT_EQ(stuck.writes().back(), (Access{ 'w', 0x30, 0x301 }));
}

TEST(UartPl011, GetCharClearsTheErrorFlags)
{
  // a character with each error flag of DR (framing, parity, break, overrun) and with none:
  // its byte, and the error flags cleared when one is set
  struct Case { uint32_t error; bool cleared; };
  for (Case const k : { Case{ 0x100, true }, Case{ 0x200, true }, Case{ 0x400, true },
                        Case{ 0x800, true }, Case{ 0, false } })
    {
      SCOPED_TRACE(k.error);
      Pl011_block regs;
      Uart_pl011 uart(Virt_clock);
      uart.startup(&regs);
      regs.log.clear();
      regs.status_default = 0;
      regs.value[P::DR] = k.error | 'z';
      EXPECT_EQ(uart.get_char(false), 'z');
      std::vector<Access> want = { { 'r', 0x18, 0 }, { 'r', 0x00, k.error | 'z' } };
      if (k.cleared)
        want.push_back({ 'w', 0x04, 0 });
      EXPECT_EQ(regs.log, want);
    }
}

// --- register block -------------------------------------------------------------------------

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
