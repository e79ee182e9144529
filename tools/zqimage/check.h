#pragma once
// zqimage check: the loader's own startup code run on the host over a board's memory
// (tools/host_boot), its console, its hand-off as JSON and as a drawing (docs/zqimage-check.md).
// Apart from the rest of the tool: it links the loader's host build.

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zqimage {

struct Check_request
{
  std::string image;        // the image's path (for messages)
  std::string board;        // a board that check models (tools/host_boot/boards.h)
  std::string ram;          // --ram, or empty
  std::string memory_map;   // --memory-map, or empty
  // the text of the file that memory_map names (read_memory_map_file), when it names none of
  // the shipped maps
  std::optional<std::string> memory_map_text;
  std::string el;           // --el, or empty
  std::string json, svg;    // files to write, or empty
};

// The image file's bytes, and the descriptor of the file they are (-1: bytes in memory only),
// whose pages the check then maps into the board's RAM instead of copying them.
struct Check_image
{
  std::span<uint8_t const> bytes;
  int fd = -1;
};

// Runs the check of file: the console on out, faults on err. Returns 0 when the boot would
// reach the kernel, 1 when it would stop (or the check could not run), 2 on a wrong request.
int run_check(Check_request const &r, Check_image const &file, std::ostream &out,
              std::ostream &err);

// What a check found: whether it could run (else `error`), whether the boot reaches the
// kernel, else the stop message.
struct Check_verdict
{
  bool ran = false, boots = false;
  std::string stop, error;
  std::vector<std::string> hints;  // stop_hints of the stop
};

// The tool's own lines behind a stop of the loader that names less than a user needs: what
// overlaps what, which module's segment lies outside the RAM, what was looked for where the
// kernel info page was not found. Read from the loader's console; none for other stops.
std::vector<std::string> stop_hints(std::string const &console, std::string const &stop);
// The check of file on the machine of r (its board, RAM, memory map and exception level).
Check_verdict check_verdict(Check_image const &file, Check_request const &r);

// Whether check runs on the machine of r: 0, else `why` names what is wrong ("--el '3': 1 or
// 2") and the result is check's exit status for it (2 wrong usage, 1 a map it cannot read).
int machine_fault(Check_request const &r, std::string &why);

// Whether name is one of the memory maps shipped with check ("edk2", "uboot"), not a file.
bool shipped_memory_map(std::string const &name);
// The most bytes of a memory map file (a firmware's map of every page of 1 TiB in 4 KiB
// ranges would not fit, one of 100000 ranges does).
inline constexpr uint64_t memory_map_file_limit = uint64_t(16) << 20;

// Whether check knows the board.
bool check_boards(std::string const &board);
// The help of check's --board: the boards that check models, from the board table, and the
// default (the board an image without zqi:PT is checked on).
char const *check_board_help(char const *default_board);

// What the loader would make of the options of its command line that a user may not expect:
// options it does not know (it ignores them), and known ones whose values it reads otherwise
// than they are written or ignores; one message each ("loader option '-x' ...").
std::vector<std::string> loader_option_warnings(std::string const &cmdline);

}
