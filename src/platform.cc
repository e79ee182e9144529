/*
 * Selects the first registered platform whose probe succeeds and ties the fatal path's key wait
 * and reboot to it; without a match the boot hangs.
 */
#include "platform.h"

#include <stdio.h>

#include "drivers.h"
#include "link_layout.h"
#include "startup_panic.h"

Platform_base *Platform_base::platform;
Kernel_uart_config kernel_uart_config;

namespace {

void wait_key()
{
  console_getchar();
}

void reset_platform()
{
  if (Platform_base::platform)
    Platform_base::platform->reboot();
}

} // namespace

void install_platform(Platform_base *p)
{
  Platform_base::platform = p;
  set_fatal_hooks(p ? Fatal_hooks{ wait_key, reset_platform } : Fatal_hooks{});
}

Platform_base *select_platform(Platform_base *const *begin, Platform_base *const *end)
{
  for (Platform_base *const *p = begin; p < end; ++p)
    {
      if (!*p || !(*p)->probe())
        continue;
      // Installed before init(), so that a stop inside init() already finds the hooks and the
      // platform.
      install_platform(*p);
      (*p)->init();
      return *p;
    }
  return nullptr;
}

void hang_no_platform()
{
  // (kept as the stop's message; without a platform there is no reboot to prompt for)
  stop_printf(true, "No platform found, hangup.\n");
  // zq_hang() does not return, so buffered text must go out first.
  fflush(stdout);
  zq_hang();
}

void select_platform()
{
  if (!select_platform(platform_registry_begin(), platform_registry_end()))
    hang_no_platform();
}
