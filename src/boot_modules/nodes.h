#pragma once
// The 'nodes' attribute's grammar, read by the loader (which nodes a module serves) and by the
// image tool (which values the loader takes): pieces separated by ':', each a node number N or
// a range A-B, both bounds inclusive; an empty number counts as 0, and numbers wrap modulo
// 2^32. A ':' as the value's last byte starts no further piece.

#include <stdint.h>

// A piece of a value, [begin, end).
struct Nodes_piece
{
  char const *begin, *end;
};

// Reads decimal digits from [p, end), wrapping modulo 2^32; returns the first other byte.
inline char const *read_node_number(char const *p, char const *end, uint32_t *number)
{
  uint32_t n = 0;
  for (; p < end && *p >= '0' && *p <= '9'; ++p)
    n = n * 10 + static_cast<uint32_t>(*p - '0');
  *number = n;
  return p;
}

// Calls on_range(first, last) for the pieces of the value [p, end) in their order until it
// returns true. False, with bad set to it, at the first piece that is neither N nor A-B.
template <class F>
bool walk_nodes(char const *p, char const *end, F &&on_range, Nodes_piece *bad)
{
  for (;;)
    {
      char const *piece_end = p;
      while (piece_end < end && *piece_end != ':')
        ++piece_end;
      uint32_t first, last;
      char const *q = read_node_number(p, piece_end, &first);
      bool const ok = q == piece_end ? (last = first, true)
                                     : *q == '-' && read_node_number(q + 1, piece_end, &last) == piece_end;
      if (!ok)
        {
          *bad = { p, piece_end };
          return false;
        }
      if (on_range(first, last) || piece_end + 1 >= end)
        return true;
      p = piece_end + 1;
    }
}
