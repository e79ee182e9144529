#pragma once
// A UART that records what the loader writes and answers its key reads from a queue: the
// console of host boots.

#include <deque>
#include <string>
#include <vector>

#include "drivers.h"

namespace zq_host {

struct Recording_uart : Uart
{
  std::string out;                 // all bytes written
  std::vector<std::string> calls;  // one entry per write() call
  std::deque<int> input;           // get_char results, served first
  int default_key = '\r';          // returned when the queue is empty (a key press)

  bool startup(Mmio_register_block const *) override { return true; }
  void shutdown() override {}
  bool change_mode(unsigned, unsigned) override { return true; }
  int get_char(bool) const override;
  int char_avail() const override { return !input.empty(); }
  int write(char const *data, unsigned long count, bool blocking = true) const override;
  mutable int get_char_calls = 0;
  mutable bool last_write_blocking = false;
};

} // namespace zq_host
