#pragma once
// The board a loader was built for, recorded in the loader's read-only data where the image
// tool finds it by its magic: `zqimage build` takes it as the image's board (the image
// attribute zqi:PT) and refuses a --board that names another one. Freestanding; shared by the
// loader's build and the image tool.

#include <stddef.h>

// 31 characters and a NUL: 32 bytes.
inline constexpr char board_record_magic[32] = "<< Zq Bootstrap Loader Board >>";
inline constexpr size_t board_record_magic_size = 32;

// The magic, then the board's name, NUL-terminated (at most 31 characters).
struct Board_record
{
  char magic[32];
  char name[32];
};
static_assert(sizeof(Board_record) == 64);

constexpr Board_record make_board_record(char const *name)
{
  Board_record r{};
  for (size_t i = 0; i < board_record_magic_size; ++i)
    r.magic[i] = board_record_magic[i];
  for (size_t i = 0; i + 1 < sizeof r.name && name[i]; ++i)
    r.name[i] = name[i];
  return r;
}
