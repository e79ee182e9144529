#include "drivers.h"

#include <errno.h>

#include "ARCH-arm64/cpu.h"

// --- register block -------------------------------------------------------------------------

uint8_t Mmio_register_block::read8(unsigned long reg) const
{ return *reinterpret_cast<uint8_t volatile *>(addr(reg)); }

uint16_t Mmio_register_block::read16(unsigned long reg) const
{ return *reinterpret_cast<uint16_t volatile *>(addr(reg)); }

uint32_t Mmio_register_block::read32(unsigned long reg) const
{ return *reinterpret_cast<uint32_t volatile *>(addr(reg)); }

void Mmio_register_block::write8(unsigned long reg, uint8_t value) const
{ *reinterpret_cast<uint8_t volatile *>(addr(reg)) = value; }

void Mmio_register_block::write16(unsigned long reg, uint16_t value) const
{ *reinterpret_cast<uint16_t volatile *>(addr(reg)) = value; }

void Mmio_register_block::write32(unsigned long reg, uint32_t value) const
{ *reinterpret_cast<uint32_t volatile *>(addr(reg)) = value; }

// --- polled transmission --------------------------------------------------------------------

namespace {

// Sends count bytes to the data register. Each byte waits for room at most poll_limit status
// reads and is then written regardless, so a stuck transmitter cannot hang the loader; without
// blocking, the first byte that finds no room ends the call. Returns the bytes sent.
template <typename Tx_ready>
int polled_write(Mmio_register_block const *regs, unsigned long data_reg, Tx_ready tx_ready,
                 unsigned long poll_limit, char const *data, unsigned long count, bool blocking)
{
  if (count == 0)
    return 0;
  for (unsigned long i = 0; i < count; ++i)
    {
      if (!blocking && !tx_ready())
        return static_cast<int>(i);
      for (unsigned long polls = 0; polls < poll_limit && !tx_ready(); ++polls)
        ;
      regs->write32(data_reg, static_cast<unsigned char>(data[i]));
    }
  return static_cast<int>(count);
}

} // namespace

// --- Cadence UART ---------------------------------------------------------------------------

Uart &Uart_cadence::console(uint32_t input_clock)
{
  static Uart_cadence uart(input_clock);
  return uart;
}

bool Uart_cadence::startup(Mmio_register_block const *regs)
{
  _regs = regs;
  _regs->write32(CR, CR_RESET);
  change_mode(0, 115200);
  _regs->write32(CR, CR_ENABLE);
  return true;
}

void Uart_cadence::shutdown()
{
  _regs->write32(CR, CR_DISABLE);
}

bool Uart_cadence::change_mode(unsigned, unsigned baud)
{
  if (_clock)
    {
      _regs->write32(BAUDDIV, 4);
      _regs->write32(BAUDGEN, baud ? (_clock / baud) / 5 : 0);
    }
  _regs->write32(MR, MR_8N1);
  return true;
}

int Uart_cadence::char_avail() const
{
  return (_regs->read32(SR) & SR_RX_EMPTY) ? 0 : 1;
}

int Uart_cadence::get_char(bool blocking) const
{
  for (;;)
    {
      if (char_avail())
        {
          _regs->write32(ISR, 1);
          return static_cast<int>(_regs->read32(FIFO));
        }
      if (!blocking)
        return -1;
    }
}

int Uart_cadence::write(char const *data, unsigned long count, bool blocking) const
{
  return polled_write(_regs, FIFO, [this] { return tx_ready(); }, Tx_poll_limit, data, count,
                      blocking);
}

void Uart_cadence::irq_ack()
{
  _regs->write32(ISR, 1);
}

bool Uart_cadence::enable_rx_irq(bool enable)
{
  _regs->write32(RXWM, 1);
  _regs->write32(ISR, 0xffffffff);
  _regs->write32(IER, static_cast<uint8_t>(enable));
  return true;
}

// --- PL011 UART ----------------------------------------------------------------------------
// The divisors and the frame format may only change while the UART is disabled, and a
// disable in the middle of a character loses it: both wait for the transmitter first.

void Uart_pl011::drain() const
{
  for (unsigned long polls = 0; polls < Tx_poll_limit && (_regs->read32(FR) & FR_BUSY); ++polls)
    ;
}

Uart &Uart_pl011::console(uint32_t input_clock)
{
  static Uart_pl011 uart(input_clock);
  return uart;
}

bool Uart_pl011::startup(Mmio_register_block const *regs)
{
  _regs = regs;
  drain();
  _regs->write32(CR, 0);
  _regs->write32(ICR, INT_ALL);
  change_mode(0, 115200);
  _regs->write32(CR, CR_ENABLE);
  return true;
}

void Uart_pl011::shutdown()
{
  drain();
  _regs->write32(CR, 0);
}

bool Uart_pl011::change_mode(unsigned, unsigned baud)
{
  uint32_t cr = _regs->read32(CR);
  drain();
  _regs->write32(CR, 0);
  // Without a clock, or for baud 0, the divisors stay as they are.
  if (_clock && baud)
    {
      uint32_t d = divisor(_clock, baud);
      _regs->write32(IBRD, d >> 6);
      _regs->write32(FBRD, d & 0x3f);
    }
  // (the divisors take effect with this write)
  _regs->write32(LCR_H, LCR_H_8N1_FIFO);
  _regs->write32(CR, cr);
  return true;
}

int Uart_pl011::char_avail() const
{
  return (_regs->read32(FR) & FR_RXFE) ? 0 : 1;
}

int Uart_pl011::get_char(bool blocking) const
{
  for (;;)
    {
      if (char_avail())
        {
          uint32_t v = _regs->read32(DR);
          if (v & 0xf00)              // framing, parity, break or overrun: clear the flags
            _regs->write32(RSR, 0);
          return static_cast<int>(v & 0xff);
        }
      if (!blocking)
        return -1;
    }
}

int Uart_pl011::write(char const *data, unsigned long count, bool blocking) const
{
  return polled_write(_regs, DR, [this] { return tx_ready(); }, Tx_poll_limit, data, count,
                      blocking);
}

void Uart_pl011::irq_ack()
{
  _regs->write32(ICR, INT_RX | INT_RT);
}

bool Uart_pl011::enable_rx_irq(bool enable)
{
  _regs->write32(IFLS, (_regs->read32(IFLS) & 0x7) | IFLS_RX_1_8);
  _regs->write32(ICR, INT_ALL);
  _regs->write32(IMSC, enable ? (INT_RX | INT_RT) : 0);
  return true;
}

// --- console --------------------------------------------------------------------------------

static Uart *_console;

void set_console(Uart *uart) { _console = uart; }
Uart *console() { return _console; }

extern "C" long console_write(int fd, char const *data, unsigned long length)
{
  if (!_console)
    return static_cast<long>(length);
  if (fd != 1 && fd != 2)
    {
      errno = EBADF;
      return -1;
    }
  for (unsigned long i = 0; i < length; ++i)
    {
      if (data[i] == '\n')
        _console->write("\r", 1, true);
      _console->write(data + i, 1, true);
    }
  return static_cast<long>(length);
}

int console_getchar()
{
  // A firmware's timer handler may read the same receive FIFO (EDK2's console does): the key
  // is waited for with interrupts masked, so that it reaches the loader.
  uint64_t daif = mask_interrupts();
  int ch = -1;
  for (Uart *c; (c = _console) && (ch = c->get_char(false)) == -1;)
    ;
  restore_interrupts(daif);
  return ch;
}
