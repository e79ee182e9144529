/*
 * The const interface hides real changes: key reads consume the queue and writes append to the
 * log, through a cast that needs the object itself to be non-const.
 */
#include "recording_uart.h"

namespace zq_host {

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

} // namespace zq_host
