#include "platform.h"

#include <stdio.h>

#include "startup_panic.h"

Platform_base *Platform_base::platform;
Kernel_uart_config kernel_uart_config;

// Bounds of the registry section (formed by the linker).
#ifdef ZQ_TARGET
extern "C" Platform_base *const __platform_registry_start[];
extern "C" Platform_base *const __platform_registry_end[];
#define REGISTRY_BEGIN __platform_registry_start
#define REGISTRY_END __platform_registry_end
#else
extern "C" Platform_base *const __start_zq_platform_registry[] __attribute__((weak));
extern "C" Platform_base *const __stop_zq_platform_registry[] __attribute__((weak));
#define REGISTRY_BEGIN __start_zq_platform_registry
#define REGISTRY_END __stop_zq_platform_registry
#endif

Platform_base *select_platform(Platform_base *const *begin, Platform_base *const *end)
{
  for (Platform_base *const *p = begin; p < end; ++p)
    {
      if (!*p || !(*p)->probe())
        continue;
      Platform_base::platform = *p;
      (*p)->init();
      return *p;
    }
  return nullptr;
}

void hang_no_platform()
{
  printf("No platform found, hangup.\n");
  fflush(stdout);
  zq_hang();
}

void select_platform()
{
  if (!select_platform(REGISTRY_BEGIN, REGISTRY_END))
    hang_no_platform();
}
