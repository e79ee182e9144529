// The fatal path: panic, failed assertions, exit and the reboot on a key press.

#include "startup_panic.h"

#include <stdio.h>

Stop_record stop_record;

namespace {

Fatal_hooks fatal_hooks;

// Appends to the stop record what the format gives, as far as there is room.
void keep(char const *format, va_list args)
{
  unsigned const used = stop_record.length;
  // Room counts the terminating NUL, so at length 511 it is 1 and nothing more fits.
  unsigned const room = sizeof(stop_record.message) - used;
  if (room <= 1)
    return;
  int const n = vsnprintf(stop_record.message + used, room, format, args);
  // vsnprintf returns the uncut length: at length 500, room is 12, and a 20-byte text adds 11,
  // giving 511. On an error length stays.
  if (n > 0)
    stop_record.length = used + (static_cast<unsigned>(n) < room ? n : room - 1);
}

} // namespace

int stop_vprintf(bool stop, char const *format, va_list args)
{
  if (stop)
    {
      va_list kept;
      // Formatting uses up a va_list, and vprintf below still needs args.
      va_copy(kept, args);
      keep(format, kept);
      va_end(kept);
    }
  return vprintf(format, args);
}

int stop_printf(bool stop, char const *format, ...)
{
  va_list args;
  va_start(args, format);
  int const n = stop_vprintf(stop, format, args);
  va_end(args);
  return n;
}

void set_fatal_hooks(Fatal_hooks hooks)
{
  fatal_hooks = hooks;
}

void reboot_on_key()
{
  printf("\n\x1b[1mKey press reboots...\x1b[m\n");
  fflush(stdout);
  // Set before the wait, which may not return.
  stop_record.prompted = true;
  if (fatal_hooks.wait_key)
    fatal_hooks.wait_key();
  printf("Rebooting.\n\n");
  fflush(stdout);
  if (fatal_hooks.reset)
    fatal_hooks.reset();
  // Reached without a reset hook or when it returns; this function must not return.
  zq_hang();
}

void fatal_exit(int code)
{
  stop_record.exited = true;
  stop_record.exit_code = code;
  reboot_on_key();
}

void panic(char const *format, ...)
{
  va_list args;
  va_start(args, format);
  stop_vprintf(true, format, args);
  va_end(args);
  // Plain printf: this newline stays out of the record.
  printf("\n");
  reboot_on_key();
}

void assert_fail(char const *expression, char const *file, int line, char const *function)
{
  if (!function)
    function = "?function?";
  // The record appends, so its message ends in "failed.\nAssertion" if there is room.
  stop_printf(true, "%s:%d: %s: Assertion `%s' failed.\n", file, line, function, expression);
  panic("Assertion");
}
