#pragma once
// The words of one zqimage command, read with getopt_long: options in both forms
// (`--board NAME`, `--board=NAME`, `-o FILE`, `-oFILE`), anywhere among the operands, and `--`
// ending the options.

#include <map>
#include <string>
#include <vector>

namespace zqimage {

struct Option
{
  char const *name;         // the long form, without "--"
  char letter;              // the short form, or 0
  char const *arg;          // the value's placeholder in the help ("FILE"), or nullptr for a flag
  char const *needs;        // what a missing or empty value is said to need ("a file")
  char const *help;         // one line for COMMAND --help
};

struct Args
{
  std::map<std::string, std::vector<std::string>> values;  // by long name, every occurrence
  std::vector<std::string> operands;

  bool has(std::string const &name) const { return values.count(name) != 0; }
  // The value given last, or `fallback` when the option was not given.
  std::string get(std::string const &name, std::string const &fallback = "") const
  {
    auto it = values.find(name);
    return it == values.end() ? fallback : it->second.back();
  }
};

// Reads `words` (the words behind the command's name) against `options`. On wrong usage
// returns false with `why` set ("unknown option '-v'", "--loader needs a file", "'--quiet'
// takes no value").
bool parse_args(std::vector<std::string> const &words, std::vector<Option> const &options, Args &args,
                std::string &why);

// The options' lines for a help text: "  -o, --output=FILE  help", the help texts aligned.
std::string option_lines(std::vector<Option> const &options);

}
