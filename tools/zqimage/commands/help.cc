// The tool's usage lines and help texts, from the command table.

#include "command.h"

#include <algorithm>
#include <ostream>

#include "version.h"

namespace zqimage::cli {

namespace {

// A command's usage lines (its synopsis may hold several, separated by '\n').
std::vector<std::string> synopsis_lines(Command const &c)
{
  std::vector<std::string> lines;
  std::string const syn = c.synopsis;
  // For "A\nB" (size 3) the first round cuts "A" at 1 and goes on at 2; the second finds no
  // newline, takes the end at 3, cuts "B" and leaves at 4, which ends the loop. The `<=` lets an
  // empty synopsis still give one empty line.
  for (size_t at = 0; at <= syn.size();)
    {
      size_t const nl = std::min(syn.find('\n', at), syn.size());
      lines.push_back(syn.substr(at, nl - at));
      at = nl + 1;
    }
  return lines;
}

char const exit_status_text[] = "Exit status: 0 success, 1 failure (an error, or faults found), 2 wrong usage.\n";

std::string usage_text()
{
  std::string text;
  // The empty text marks the very first line, which gets "usage: "; all later ones get seven
  // blanks, so that the commands line up.
  for (Command const &c : commands())
    for (std::string const &line : synopsis_lines(c))
      text += std::string(text.empty() ? "usage: " : "       ") + "zqimage " + line + "\n";
  return text + "       zqimage --help | --version | COMMAND --help\n";
}

}

// The extern declaration in command.h gives this constant external linkage; without it a
// namespace-scope const would be private to this file and cli.cc would not link.
Option const help_option = { "help", 'h', nullptr, nullptr, "show this help and exit" };

// Returns the status itself, so that a caller can complain and leave in one statement.
int usage(std::ostream &err, std::string const &why)
{
  err << "zqimage: " << why << "\n" << usage_text();
  return 2;
}

std::string tool_help()
{
  std::string text = "Usage: zqimage COMMAND [OPTION]... [ARGUMENT]...\n"
                     "Packs the loader and its boot modules into one bootable UEFI image, and inspects such\n"
                     "images.\n\nCommands:\n";
  size_t width = 0;
  for (Command const &c : commands())
    width = std::max(width, std::string(c.name).size());
  // Pads each name to the longest one plus two blanks: with `extract` (7) as the longest, `list`
  // gets 7 + 2 - 4 = 5.
  for (Command const &c : commands())
    text += "  " + std::string(c.name) + std::string(width + 2 - std::string(c.name).size(), ' ') + c.summary + "\n";
  text += "\nOptions:\n"
          "  -h, --help     show this help and exit (zqimage COMMAND --help: the command's own)\n"
          "  -V, --version  show the version and build and exit\n\n";
  return text + exit_status_text;
}

std::string command_help(Command const &c)
{
  // Adds the same option that run() adds before parsing, so the help lists what the parser takes.
  std::vector<Option> options = c.options;
  options.push_back(help_option);
  std::string usage;
  for (std::string const &line : synopsis_lines(c))
    usage += (usage.empty() ? "Usage: zqimage " : "  or:  zqimage ") + line + "\n";
  return usage + c.description + "\nOptions:\n"
         + option_lines(options) + "\n" + exit_status_text;
}

}

namespace zqimage {

std::string version_text()
{
  return std::string("zqimage (Zq Bootstrapper) ") + project_version + "\nbuild " + project_build + "\n";
}

}
