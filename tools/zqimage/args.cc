/*
 * Turns one table of options into getopt_long's long and short tables, scans copies of the words,
 * and files each value under the option's long name. Both forms of an option share one integer
 * code, which leads back to its table entry. The same table yields the aligned help lines. getopt
 * keeps its scan state in globals, so two scans must not overlap.
 */
#include "args.h"

#include <getopt.h>

#include <algorithm>

namespace zqimage {

namespace {

// The option as the user wrote it: "--name" (without "=value") or "-c".
std::string written(char const *word, int letter)
{
  std::string w = word ? word : "";
  if (w.rfind("--", 0) == 0)
    return w.substr(0, w.find('='));
  // A cluster such as -qv holds several letters in one word, so the letter at hand is named alone.
  // Codes from 256 up have no letter and fall back to the word.
  return letter > 0 && letter < 256 ? std::string("-") + char(letter) : w;
}

}

bool parse_args(std::vector<std::string> const &words, std::vector<Option> const &options, Args &args,
                std::string &why)
{
  // getopt_long permutes its argument vector: give it copies
  std::vector<std::string> copies;
  copies.reserve(words.size() + 1);
  copies.push_back("zqimage");
  copies.insert(copies.end(), words.begin(), words.end());
  std::vector<char *> argv;
  // The pointers go into the strings' own buffers, so `copies` must not change from here on;
  // optarg points there too.
  for (std::string &w : copies)
    argv.push_back(w.data());
  argv.push_back(nullptr);

  std::vector<option> longs;
  std::string shorts = ":";  // ':' reports a missing value apart from an unknown option
  for (size_t i = 0; i < options.size(); ++i)
    {
      Option const &o = options[i];
      // An option without a letter gets 256 plus its index, above the character codes: the third
      // in the table gets 258. by_val repeats this formula, so both must change together.
      int val = o.letter ? o.letter : int(256 + i);
      longs.push_back({ o.name, o.arg ? required_argument : no_argument, nullptr, val });
      if (o.letter)
        shorts += std::string(1, o.letter) + (o.arg ? ":" : "");
    }
  longs.push_back({ nullptr, 0, nullptr, 0 });
  auto by_val = [&](int val) -> Option const * {
    for (size_t i = 0; i < options.size(); ++i)
      if ((options[i].letter ? options[i].letter : int(256 + i)) == val)
        return &options[i];
    return nullptr;
  };

  optind = 0;  // a fresh scan (glibc), as the command line may be read more than once per process
  opterr = 0;
  int argc = int(argv.size()) - 1;
  for (;;)
    {
      int c = getopt_long(argc, argv.data(), shorts.c_str(), longs.data(), nullptr);
      if (c == -1)
        break;
      char const *word = argv[optind - 1];
      if (c == ':')
        {
          Option const *o = by_val(optopt);
          why = written(word, optopt) + " needs " + (o && o->needs ? o->needs : "a value");
          return false;
        }
      if (c == '?')
        {
          std::string w = written(word, optopt);
          // A flag given a value also arrives as '?': --quiet=1 is cut to --quiet, found in the
          // table as a flag, and gets its own message.
          if (w.rfind("--", 0) == 0 && std::string(word).find('=') != std::string::npos)
            for (Option const &o : options)
              if (!o.arg && w == std::string("--") + o.name)
                {
                  why = "'" + w + "' takes no value";
                  return false;
                }
          why = "unknown option '" + w + "'";
          return false;
        }
      Option const *o = by_val(c);
      if (!o)
        {
          why = "unknown option '" + written(word, c) + "'";
          return false;
        }
      if (o->arg && *optarg == '\0')
        {
          if (optarg == word)  // the value was a word of its own
            word = argv[optind - 2];
          why = written(word, c) + " needs " + (o->needs ? o->needs : "a value");
          return false;
        }
      // A flag stores an empty string, so a name in the map has at least one value, which
      // Args::get needs for back().
      args.values[o->name].push_back(o->arg ? optarg : "");
    }
  for (int i = optind; i < argc; ++i)
    args.operands.push_back(argv[i]);
  return true;
}

std::string option_lines(std::vector<Option> const &options)
{
  std::vector<std::string> heads;
  size_t width = 0;
  for (Option const &o : options)
    {
      std::string h = o.letter ? std::string("  -") + o.letter + ", --" : "      --";
      h += o.name;
      if (o.arg)
        h += std::string("=") + o.arg;
      width = std::max(width, h.size());
      heads.push_back(h);
    }
  std::string out;
  for (size_t i = 0; i < options.size(); ++i)
    {
      // a help text of several lines: the further lines under the first
      std::string help = options[i].help;
      // Each step skips the newline and the padding just inserted: with width 20, a newline at 10
      // gets 22 spaces and the search resumes at 33.
      for (size_t at = 0; (at = help.find('\n', at)) != std::string::npos; at += width + 3)
        help.insert(at + 1, width + 2, ' ');
      out += heads[i] + std::string(width + 2 - heads[i].size(), ' ') + help + "\n";
    }
  return out;
}

}
