/*
 * Dispatches on the first word: the tool's own help and version are answered directly, any other
 * word is looked up in the command table. For a command that is found, the words behind its name
 * are parsed against its options, then --help is answered, then the operands are counted, and only
 * then does its function run. Wrong usage at any of these steps goes through usage(), whose 2
 * becomes the exit status.
 */
#include "cli.h"

#include <ostream>

#include "args.h"
#include "commands/command.h"
#include "version.h"

namespace zqimage {

namespace cli {

std::vector<Command> const &commands()
{
  static std::vector<Command> const table = { build_command(),   sign_command(),    list_command(),
                                              verify_command(),  extract_command(), check_command(),
                                              pcr_command() };
  return table;
}

}

using namespace cli;

int run(std::vector<std::string> const &words, std::ostream &out, std::ostream &err)
{
  if (words.empty())
    return usage(err, "no command");
  std::string const &first = words[0];
  if (first == "-h" || first == "--help" || first == "help")
    {
      // `help list` is rerun as `list --help`; `help help` passes through `--help --help` and ends
      // at the tool's help below.
      if (first == "help" && words.size() > 1)
        return run({ words[1], "--help" }, out, err);
      out << tool_help();
      return 0;
    }
  if (first == "-V" || first == "--version")
    {
      out << version_text();
      return 0;
    }
  for (Command const &c : commands())
    {
      if (first != c.name)
        continue;
      std::vector<Option> options = c.options;
      options.push_back(help_option);
      Args args;
      std::string why;
      if (!parse_args(std::vector<std::string>(words.begin() + 1, words.end()), options, args, why))
        return usage(err, why);
      // Answered before the operands are counted, so `check --help` works without an image.
      if (args.has("help"))
        {
          out << command_help(c);
          return 0;
        }
      if (args.operands.size() < c.min_operands)
        return usage(err, c.too_few);
      if (args.operands.size() > c.max_operands)
        return usage(err, c.too_many);
      return c.run(args, out, err);
    }
  if (first.size() > 1 && first[0] == '-')
    return usage(err, "unknown option '" + first + "'");
  return usage(err, "unknown command '" + first + "'");
}

}
