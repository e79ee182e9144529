// The fatal path: panic, failed assertions and the reboot on a key press.

#include "startup_panic.h"

#include <stdarg.h>
#include <stdio.h>

#include "drivers.h"
#include "platform.h"

// The result of console_getchar is ignored, so the reboot follows even when no input is available.
// The final hang keeps this from returning if there is no platform or its reboot comes back.
void reboot_on_key()
{
  printf("\n\x1b[1mKey press reboots...\x1b[m\n");
  fflush(stdout);
  console_getchar();
  printf("Rebooting.\n\n");
  fflush(stdout);
  if (Platform_base::platform)
    Platform_base::platform->reboot();
  zq_hang();
}

// Adds the closing newline itself and does not return.
void panic(char const *format, ...)
{
  va_list args;
  va_start(args, format);
  vprintf(format, args);
  va_end(args);
  printf("\n");
  reboot_on_key();
}

void assert_fail(char const *expression, char const *file, int line, char const *function)
{
  // The %s below needs a valid string, so a null name is replaced.
  if (!function)
    function = "?function?";
  printf("%s:%d: %s: Assertion `%s' failed.\n", file, line, function, expression);
  panic("Assertion");
}
