/*
 * Turns manifest text into a Manifest in one pass over its lines. Each line loses its line end,
 * comment and outer blanks; its indentation then decides whether it sets something on the module
 * read last or starts an entry of its own. The first fault ends the parse with an Error that
 * carries path and line number, so a Manifest that is returned has passed all the checks here.
 * Module files are not opened: their paths are only resolved against the manifest's folder.
 */
#include "manifest.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "nearest.h"
#include "files.h"

namespace zqimage {

namespace {

bool blank(char c) { return c == ' ' || c == '\t'; }

// Splits off the first word of `s` (which starts with no blank); `rest` gets the text behind
// it without leading blanks.
std::string first_word(std::string const &s, std::string &rest)
{
  // With "bin/app  -v x" the result is "bin/app" and `rest` is "-v x". An empty `s` gives two
  // empty strings, which is how callers notice a missing word. `rest` must not be the same string
  // as `s`, since it is assigned before the result is cut from `s`.
  size_t e = 0;
  while (e < s.size() && !blank(s[e]))
    ++e;
  size_t r = e;
  while (r < s.size() && blank(s[r]))
    ++r;
  rest = s.substr(r);
  return s.substr(0, e);
}

unsigned module_kind(std::string const &word)
{
  if (word == "kernel") return Kernel;
  if (word == "mempgr") return Mempgr;
  if (word == "roottask") return Roottask;
  if (word == "module") return Plain;
  // The mark of an unknown word; 0 would not do, as it is the kind of a plain module.
  return ~0u;
}

}

Manifest parse_manifest(std::string const &text, std::string const &path)
{
  Manifest m;
  m.path = path;
  std::filesystem::path folder = std::filesystem::path(path).parent_path();
  unsigned lineno = 0;
  // A flag of its own is needed because m.cmdline starts with the default text and so cannot show
  // whether a line has set it.
  bool have_cmdline = false;
  // 0 means none so far, which works because line numbers start at 1.
  unsigned first_123_line = 0;  // line of the first module of kinds 1-3
  bool named = false;           // the last module had its "name" line
  std::istringstream in(text);
  std::string line;
  // Holds lineno by reference, so a message names the line being read. It does not return: the
  // code behind each call relies on the condition being ruled out.
  auto fail = [&](std::string const &msg) { throw Error(path + ":" + std::to_string(lineno) + ": " + msg); };
  while (std::getline(in, line))
    {
      ++lineno;
      if (!line.empty() && line.back() == '\r')
        line.pop_back();
      // A carriage return is read only as part of a CR LF line end: a file with CR-only line
      // ends would otherwise be read as one line.
      if (size_t cr = line.find('\r'); cr != std::string::npos)
        fail("bad line: carriage return inside the line at column " + std::to_string(cr + 1)
             + " (lines end in LF or CR LF)");
      if (line.find('\0') != std::string::npos)
        fail("bad line: NUL byte");
      // Only a '#' at the start of a word opens a comment: "a#b" stays whole, while "a #b" is cut
      // to "a " and then loses its blank below.
      for (size_t i = 0; i < line.size(); ++i)
        if (line[i] == '#' && (i == 0 || blank(line[i - 1])))
          {
            line.erase(i);
            break;
          }
      while (!line.empty() && blank(line.back()))
        line.pop_back();
      size_t start = 0;
      while (start < line.size() && blank(line[start]))
        ++start;
      // Empty and comment-only lines do not end a module, so its settings may go on below them.
      if (start == line.size())
        continue;
      bool indented = start > 0;
      std::string rest;
      std::string word = first_word(line.substr(start), rest);

      if (indented)
        {
          if (m.modules.empty())
            fail("bad line: indented line '" + word + "' outside a module");
          Manifest_module &mod = m.modules.back();
          if (word == "name")
            {
              std::string more;
              std::string name = first_word(rest, more);
              if (name.empty())
                fail("bad line: 'name' needs a NAME");
              if (!more.empty())
                fail("bad line: 'name' takes one word");
              if (named)
                fail("bad line: second 'name' for this module");
              named = true;
              mod.name = name;
              continue;
            }
          if (word == "attr")
            {
              Attr a;
              a.key = first_word(rest, a.value);
              if (a.key.empty())
                fail("bad line: 'attr' needs KEY and VALUE");
              if (a.key == "nodes")
                {
                  std::string piece;
                  if (!nodes_value_valid(a.value, piece))
                    fail("bad line: invalid 'nodes' range '" + piece + "'");
                }
              mod.attrs.push_back(std::move(a));
              continue;
            }
          fail("bad line: unknown module setting '" + word + "'" + did_you_mean(word, { "name", "attr" }));
        }

      if (word == "cmdline")
        {
          if (have_cmdline)
            fail("bad line: second 'cmdline'");
          have_cmdline = true;
          // An empty text is accepted and replaces the default.
          m.cmdline = rest;
          continue;
        }
      if (word == "image-attr")
        {
          Attr a;
          a.key = first_word(rest, a.value);
          if (a.key.empty())
            fail("bad line: 'image-attr' needs KEY and VALUE");
          m.image_attrs.push_back(std::move(a));
          continue;
        }
      unsigned kind = module_kind(word);
      if (kind == ~0u)
        {
          if (word == "name" || word == "attr")
            fail("bad line: '" + word + "' must be indented under a module");
          fail("bad line: unknown keyword '" + word + "'"
               + did_you_mean(word, { "cmdline", "image-attr", "kernel", "mempgr", "roottask", "module" }));
        }
      Manifest_module mod;
      mod.kind = kind;
      mod.line = lineno;
      // For "module bin/app -v" the path is "bin/app", args is "-v", and the name below starts as
      // "app" until a 'name' line replaces it.
      mod.path = first_word(rest, mod.args);
      if (mod.path.empty())
        fail("bad line: '" + word + "' needs a PATH");
      std::filesystem::path p(mod.path);
      mod.file = (p.is_absolute() ? p : folder / p).string();
      mod.name = p.filename().string();
      if (mod.name.empty())
        fail("bad line: '" + mod.path + "' names no file");
      // A second kernel is refused too, as the first one has set first_123_line.
      if (kind == Kernel && first_123_line)
        fail("kernel after another module of kinds 1-3 (line " + std::to_string(first_123_line)
             + "): the loader takes the first of them as the kernel");
      if (kind >= Kernel && kind <= Roottask && !first_123_line)
        first_123_line = lineno;
      // Checked before the module is added: exactly mod_count_limit modules pass, and one more
      // fails.
      if (m.modules.size() == mod_count_limit)
        fail("more than " + std::to_string(mod_count_limit) + " modules: the loader refuses them");
      m.modules.push_back(std::move(mod));
      // The new module has its name from the path only, so one 'name' line is allowed again.
      named = false;
    }
  return m;
}

Manifest read_manifest(std::string const &path)
{
  Bytes text = read_file(path, "manifest");
  return parse_manifest(std::string(text.begin(), text.end()), path);
}

}
