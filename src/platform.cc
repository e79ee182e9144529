/*
 * Takes the first registry entry whose probe succeeds as the global platform and initialises it,
 * or hangs with a message.
 */
#include "platform.h"

#include <stdio.h>

#include "link_layout.h"
#include "startup_panic.h"

Platform_base *Platform_base::platform;
Kernel_uart_config kernel_uart_config;

Platform_base *select_platform(Platform_base *const *begin, Platform_base *const *end)
{
  for (Platform_base *const *p = begin; p < end; ++p)
    {
      if (!*p || !(*p)->probe())
        continue;
      // Set before init(), so that code run from there can already use the global pointer.
      Platform_base::platform = *p;
      (*p)->init();
      return *p;
    }
  return nullptr;
}

void hang_no_platform()
{
  printf("No platform found, hangup.\n");
  // Buffered text would otherwise be lost in the hang.
  fflush(stdout);
  zq_hang();
}

void select_platform()
{
  if (!select_platform(platform_registry_begin(), platform_registry_end()))
    hang_no_platform();
}
