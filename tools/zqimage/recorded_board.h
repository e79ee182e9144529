#pragma once
// The board that a loader's build recorded in it (src/board_record.h).

#include <optional>
#include <string>

#include "bytes.h"

namespace zqimage {

// The board named by the loader's board record; nothing when the loader has none (a loader
// built before the record existed). Throws Error when `what` holds more than one record or a
// record whose name is not NUL-terminated.
std::optional<std::string> recorded_board(Byte_view loader, std::string const &what);

}
