#include "ARCH-arm64/platform.h"

#include "startup.h"

#include <stdlib.h>

void Platform_arm::reboot()
{
  zq_hang();
}

void Platform_arm::setup_kernel_config(zq_kernel_info_t *)
{
}

void Platform_arm::setup_kernel_options(Kernel_options *)
{
}

void Platform_arm::reserve_cpu_boot()
{
}

void Platform_arm::boot_kernel(unsigned long entry)
{
  reinterpret_cast<void (*)()>(entry)();
  exit(-100);
}
