#include "harness.h"

#include <sys/mman.h>

#include <cstring>
#include <fstream>
#include <stdexcept>

namespace zq_test {

int source_line(char const *path, char const *text, char const *after)
{
  std::ifstream f(std::string(ZQ_SOURCE_DIR) + "/" + path);
  std::string line;
  for (int n = 1; std::getline(f, line); ++n)
    {
      if (after && line.find(after) != std::string::npos)
        after = nullptr;
      if (!after && line.find(text) != std::string::npos)
        return n;
    }
  return 0;
}

int Recording_uart::get_char(bool) const
{
  ++get_char_calls;
  auto *self = const_cast<Recording_uart *>(this);
  if (self->input.empty())
    return default_key;
  int c = self->input.front();
  self->input.pop_front();
  return c;
}

int Recording_uart::write(char const *data, unsigned long count, bool blocking) const
{
  auto *self = const_cast<Recording_uart *>(this);
  self->out.append(data, count);
  self->calls.emplace_back(data, count);
  self->last_write_blocking = blocking;
  return static_cast<int>(count);
}

Console_capture::Console_capture()
{
  fflush(zq_host_stdout);
  set_console(&uart);
  Platform_base::platform = &platform;
  last_exit_code = -1;
}

Console_capture::~Console_capture()
{
  fflush(zq_host_stdout);
  set_console(nullptr);
  Platform_base::platform = nullptr;
}

std::string Console_capture::raw()
{
  fflush(zq_host_stdout);
  return uart.out;
}

std::string Console_capture::text()
{
  std::string r = raw(), t;
  for (size_t i = 0; i < r.size(); ++i)
    if (!(r[i] == '\r' && i + 1 < r.size() && r[i + 1] == '\n'))
      t += r[i];
  return t;
}

void Console_capture::clear()
{
  fflush(zq_host_stdout);
  uart.out.clear();
  uart.calls.clear();
}

Mapped_memory::Mapped_memory(uint64_t a, uint64_t s) : addr(a), size(s)
{
  void *p = mmap(reinterpret_cast<void *>(a), s, PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE | MAP_NORESERVE, -1, 0);
  if (p != reinterpret_cast<void *>(a))
    throw std::runtime_error("cannot map test memory at the requested address");
}

Mapped_memory::~Mapped_memory()
{
  munmap(reinterpret_cast<void *>(addr), size);
}

} // namespace zq_test
