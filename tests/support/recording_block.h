#pragma once
// A register block that records every 32-bit access, for driver tests. Reads of the status
// register come from a queue, then from a default; other registers read back what was last
// written (or a preset value); writes to the data register are not stored.

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <ostream>
#include <vector>

#include "drivers.h"

namespace zq_test {

struct Access
{
  char op;  // 'r' or 'w'
  unsigned long reg;
  uint32_t value;
  bool operator==(Access const &o) const { return op == o.op && reg == o.reg && value == o.value; }
};

inline std::ostream &operator<<(std::ostream &os, Access const &a)
{ return os << a.op << "32(0x" << std::hex << a.reg << ")=0x" << a.value << std::dec; }

struct Recording_block : Mmio_register_block
{
  Recording_block(unsigned long status_reg, unsigned long data_reg)
  : status_reg(status_reg), data_reg(data_reg) {}

  unsigned long status_reg, data_reg;
  mutable std::vector<Access> log;
  mutable std::deque<uint32_t> status_values;
  uint32_t status_default = 0;
  mutable std::map<unsigned long, uint32_t> value;
  mutable unsigned long status_reads = 0;
  bool log_status_reads = true;

  uint32_t read32(unsigned long reg) const override
  {
    uint32_t v;
    if (reg == status_reg)
      {
        ++status_reads;
        if (!status_values.empty()) { v = status_values.front(); status_values.pop_front(); }
        else v = status_default;
        if (!log_status_reads) return v;
      }
    else
      v = value[reg];
    log.push_back({ 'r', reg, v });
    return v;
  }
  void write32(unsigned long reg, uint32_t v) const override
  {
    log.push_back({ 'w', reg, v });
    if (reg != data_reg)
      value[reg] = v;
  }
  uint8_t read8(unsigned long) const override { ADD_FAILURE() << "read8"; return 0; }
  uint16_t read16(unsigned long) const override { ADD_FAILURE() << "read16"; return 0; }
  void write8(unsigned long, uint8_t) const override { ADD_FAILURE() << "write8"; }
  void write16(unsigned long, uint16_t) const override { ADD_FAILURE() << "write16"; }

  std::vector<Access> writes() const
  {
    std::vector<Access> w;
    for (auto const &a : log)
      if (a.op == 'w') w.push_back(a);
    return w;
  }
};

} // namespace zq_test
