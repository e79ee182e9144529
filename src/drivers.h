#pragma once
// Register blocks, the UART interface with the Cadence and PL011 UART drivers, and the console.

#include <stdint.h>

// Memory-mapped device registers: register r lies at base + (r << shift).
class Mmio_register_block
{
public:
  constexpr Mmio_register_block(uint64_t base = 0, uint8_t shift = 0)
  : _base(base), _shift(shift) {}

  virtual uint8_t read8(unsigned long reg) const;
  virtual uint16_t read16(unsigned long reg) const;
  virtual uint32_t read32(unsigned long reg) const;
  virtual void write8(unsigned long reg, uint8_t value) const;
  virtual void write16(unsigned long reg, uint16_t value) const;
  virtual void write32(unsigned long reg, uint32_t value) const;
  virtual uint64_t addr(unsigned long reg) const { return _base + (reg << _shift); }
  virtual void delay(unsigned) const {}
  virtual ~Mmio_register_block() {}

protected:
  uint64_t _base;
  uint8_t _shift;
};

// The serial-device interface through which the console talks.
class Uart
{
public:
  // The console's mode for change_mode(): 8 data bits, no parity, one stop bit.
  enum : unsigned { Mode_8n1 = 3 };

  virtual bool startup(Mmio_register_block const *regs) = 0;
  virtual ~Uart() {}
  virtual void shutdown() = 0;
  virtual bool change_mode(unsigned mode, unsigned baud) = 0;
  virtual int get_char(bool blocking = true) const = 0;
  virtual int char_avail() const = 0;
  virtual int write(char const *data, unsigned long count, bool blocking = true) const = 0;
  virtual void irq_ack() {}
  virtual bool enable_rx_irq(bool enable) { (void)enable; return false; }
};

// Cadence UART (Zynq UltraScale+ MPSoC), polled.
class Uart_cadence : public Uart
{
public:
  enum : unsigned long
  {
    CR = 0x00, MR = 0x04, IER = 0x08, ISR = 0x14, BAUDGEN = 0x18, RXWM = 0x20,
    SR = 0x2c, FIFO = 0x30, BAUDDIV = 0x34,
  };
  enum : uint32_t
  {
    CR_RESET = 0x03, CR_ENABLE = 0x14, CR_DISABLE = 0x28, MR_8N1 = 0x20,
    SR_RX_EMPTY = 1u << 1, SR_TX_FULL = 1u << 4,
  };
  static constexpr unsigned long Tx_poll_limit = 3000001;

  explicit constexpr Uart_cadence(uint32_t input_clock = 0) : _regs(nullptr), _clock(input_clock) {}
  // The board's console UART of this kind (Board_description::uart): one static driver,
  // constructed on first use for that input clock.
  static Uart &console(uint32_t input_clock);

  bool startup(Mmio_register_block const *regs) override;
  ~Uart_cadence() override {}
  void shutdown() override;
  bool change_mode(unsigned mode, unsigned baud) override;
  int get_char(bool blocking = true) const override;
  int char_avail() const override;
  int write(char const *data, unsigned long count, bool blocking = true) const override;
  void irq_ack() override;
  bool enable_rx_irq(bool enable) override;

private:
  bool tx_ready() const { return !(_regs->read32(SR) & SR_TX_FULL); }

  Mmio_register_block const *_regs;
  uint32_t _clock;
};

// ARM PrimeCell PL011 UART (QEMU virt), polled.
class Uart_pl011 : public Uart
{
public:
  enum : unsigned long
  {
    DR = 0x00, RSR = 0x04, FR = 0x18, IBRD = 0x24, FBRD = 0x28, LCR_H = 0x2c, CR = 0x30,
    IFLS = 0x34, IMSC = 0x38, ICR = 0x44,
  };
  enum : uint32_t
  {
    FR_BUSY = 1u << 3, FR_RXFE = 1u << 4, FR_TXFF = 1u << 5,
    LCR_H_8N1_FIFO = 0x70,                    // 8 data bits, FIFOs on, 1 stop bit, no parity
    CR_UARTEN = 1u << 0, CR_TXE = 1u << 8, CR_RXE = 1u << 9,
    CR_ENABLE = CR_UARTEN | CR_TXE | CR_RXE,
    INT_RX = 1u << 4, INT_RT = 1u << 6,       // receive and receive-timeout interrupts
    INT_ALL = 0x7ff,
    IFLS_RX_1_8 = 0,                          // receive trigger at 1/8 full, the least
  };
  static constexpr unsigned long Tx_poll_limit = 3000001;

  explicit constexpr Uart_pl011(uint32_t input_clock = 0) : _regs(nullptr), _clock(input_clock) {}
  // The board's console UART of this kind (Board_description::uart), as Uart_cadence's.
  static Uart &console(uint32_t input_clock);

  bool startup(Mmio_register_block const *regs) override;
  ~Uart_pl011() override {}
  void shutdown() override;
  bool change_mode(unsigned mode, unsigned baud) override;
  int get_char(bool blocking = true) const override;
  int char_avail() const override;
  int write(char const *data, unsigned long count, bool blocking = true) const override;
  void irq_ack() override;
  bool enable_rx_irq(bool enable) override;

  // Baud rate divisor in 1/64 units (IBRD << 6 | FBRD), rounded to the nearest.
  static uint32_t divisor(uint32_t clock, unsigned baud)
  { return static_cast<uint32_t>((4ULL * clock + baud / 2) / baud); }

private:
  bool tx_ready() const { return !(_regs->read32(FR) & FR_TXFF); }
  // Waits (bounded) until the transmitter has sent everything.
  void drain() const;

  Mmio_register_block const *_regs;
  uint32_t _clock;
};

// The console: all output of the C library's standard streams and all key input.
void set_console(Uart *uart);
Uart *console();
extern "C" long console_write(int fd, char const *data, unsigned long length);
int console_getchar();
