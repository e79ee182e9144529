// The loader's standard output in host builds (loader_stdio.h names these in the loader's
// sources), and its endless stop.

#include <stdarg.h>

#include "drivers.h"
#include "host_platform.h"
#include "startup_panic.h"

namespace {

ssize_t cookie_write(void *, char const *buf, size_t size)
{
  return console_write(1, buf, size);
}

FILE *make_host_stdout()
{
  cookie_io_functions_t io{};
  io.write = cookie_write;
  FILE *f = fopencookie(nullptr, "w", io);
  static char buf[256];
  setvbuf(f, buf, _IOLBF, sizeof(buf));
  return f;
}

} // namespace

extern "C" {

FILE *zq_host_stdout = make_host_stdout();

int zq_host_vprintf(char const *format, va_list args)
{
  return vfprintf(zq_host_stdout, format, args);
}

int zq_host_printf(char const *format, ...)
{
  va_list args;
  va_start(args, format);
  int n = vfprintf(zq_host_stdout, format, args);
  va_end(args);
  return n;
}

int zq_host_puts(char const *s)
{
  fputs(s, zq_host_stdout);
  return fputc('\n', zq_host_stdout);
}

int zq_host_putchar(int c)
{
  return fputc(c, zq_host_stdout);
}

} // extern "C"

void zq_hang()
{
  fflush(zq_host_stdout);
  throw zq_host::Machine_hung{};
}
