// The AArch64 system registers in host builds: a table of values that tests may change. The
// barrier has nothing to order on the host.

#include "host_platform.h"

uint64_t host_sysreg_values[static_cast<unsigned>(Sysreg::Count)] = {
  0x410fd034, 0x80000000, 0, 0x131, 0x11011, 0x03010066, 0, 0x10101105, 0x40000000,
  0x01260000, 0x02102211, 0x02101110, 0x13112111, 0x21232042, 0x01112131, 0x00011142,
  0x00011121, 0, 0x10305106, 0, 0x11120, 0, 0, 0x1122, 0, 0x2222, 0,
  0x4, // CurrentEL: EL1
};

uint64_t read_sysreg(Sysreg r)
{
  return host_sysreg_values[static_cast<unsigned>(r)];
}

void data_memory_barrier() {}

uint64_t host_daif;

uint64_t mask_interrupts()
{
  uint64_t was = host_daif;
  host_daif |= 0xc0;   // I and F
  return was;
}

void restore_interrupts(uint64_t daif)
{
  host_daif = daif;
}

void (*host_kernel_entry)(uint64_t entry);

// The host has no thread pointer to hand on: the entry is called (or host_kernel_entry).
void enter_kernel(uint64_t entry)
{
  if (host_kernel_entry)
    return host_kernel_entry(entry);
  reinterpret_cast<void (*)()>(entry)();
}
