// The zynqmp board: Zynq UltraScale+ MPSoC, RAM from 0, Cadence UART at 0xFF000000.

#include "ARCH-arm64/platform.h"
#include "drivers.h"
#include "startup.h"

namespace {

class Platform_zynqmp : public Platform_arm
{
public:
  void init() override
  {
    static Mmio_register_block regs(0xff000000, 0);
    static Uart_cadence uart(99648000);
    uart.startup(&regs);
    uart.change_mode(3, 115200);
    set_console(&uart);
  }
  void setup_memory_map() override {}
  Boot_modules *modules() override { return nullptr; }
  bool probe() override { return true; }
  void reboot() override
  {
    *reinterpret_cast<uint32_t volatile *>(0xf8000008) = 0xdf0d;
    *reinterpret_cast<uint32_t volatile *>(0xf8000200) = 1;
  }
};

__attribute__((init_priority(101))) Platform_zynqmp board;
ZQ_REGISTER_PLATFORM(board);

} // namespace
