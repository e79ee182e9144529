/*
 * Searches the loader's bytes for the board record's magic and returns the text stored right
 * behind it. The search goes on after a hit, so that a second record is refused instead of
 * overlooked.
 */
#include "recorded_board.h"

#include <algorithm>
#include <cstring>

#include "board_record.h"

namespace zqimage {

std::optional<std::string> recorded_board(Byte_view loader, std::string const &what)
{
  std::optional<std::string> board;
  auto const *magic = reinterpret_cast<uint8_t const *>(board_record_magic);
  auto it = loader.begin();
  while ((it = std::search(it, loader.end(), magic, magic + board_record_magic_size)) != loader.end())
    {
      uint64_t const off = uint64_t(it - loader.begin());
      if (board)
        throw Error(what + ": more than one board record (a second at " + hex(off) + ")");
      uint64_t const name = off + board_record_magic_size;
      // A record cut off by the end of the file has less room: with 3 bytes left memchr looks at 3
      // at most, with none the name counts as unterminated.
      uint64_t const room = std::min<uint64_t>(sizeof(Board_record::name), loader.size() - std::min<uint64_t>(name, loader.size()));
      void const *nul = room ? std::memchr(loader.data() + name, 0, room) : nullptr;
      if (!nul)
        throw Error(what + ": the board record at " + hex(off) + " has no NUL-terminated name");
      board = std::string(reinterpret_cast<char const *>(loader.data() + name),
                          static_cast<uint8_t const *>(nul) - (loader.data() + name));
      it += board_record_magic_size;
    }
  return board;
}

}
