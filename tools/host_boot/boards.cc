/*
 * Answers questions about the board table by scanning it in order; the scans pass over entries
 * whose ram is None, while boards() hands out all.
 */
#include "boards.h"

#include "board_table.inc"

namespace zq_host {

std::span<Board_entry const> boards()
{
  return board_table;
}

Board_entry const *find_board(std::string const &name)
{
  for (Board_entry const &b : board_table)
    if (b.ram != Board_entry::None && name == b.name)
      return &b;
  return nullptr;
}

Board_entry const &default_board()
{
  for (Board_entry const &b : board_table)
    if (b.ram != Board_entry::None)
      return b;
  // Reached only when every entry is None, so the caller then gets a board without a description.
  return board_table[0];
}

std::string modelled_board_names()
{
  std::vector<std::string> names;
  for (Board_entry const &b : board_table)
    if (b.ram != Board_entry::None)
      names.push_back(b.name);
  std::string s;
  // Testing i == 0 first keeps a single name bare: "a", "a and b", "a, b and c".
  for (size_t i = 0; i < names.size(); ++i)
    s += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
  return s;
}

} // namespace zq_host
