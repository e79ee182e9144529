#pragma once
// The boards of the board table (boards.txt) as host boots know them: by name, with the way
// each finds its RAM, which is what a host boot models of it.

#include <span>
#include <vector>
#include <string>

#include "board.h"

namespace zq_host {

struct Board_entry
{
  char const *name;
  // Scan: RAM from address 0 as the RAM size scan finds it (the board's own platform does the
  // scan); Map: the RAM of the firmware's memory map (the UEFI platform over the board's
  // description); None: no platform (the board-less loader), no host boot.
  enum Ram { None, Scan, Map } ram;
  Board_description const *description;   // null for None
};

// Every board of the table, in its order.
std::span<Board_entry const> boards();
// The board of that name that host boots model (ram not None), or null.
Board_entry const *find_board(std::string const &name);
// The first board of the table that host boots model: what a machine is without a board.
Board_entry const &default_board();
// The names of the boards that host boots model, as a list in a sentence ("a, b and c").
std::string modelled_board_names();

} // namespace zq_host
