#include "cli.h"

#include <cstdio>
#include <ostream>

#include "build.h"
#include "inspect.h"
#include "manifest.h"
#include "util.h"

namespace zqimage {

namespace {

char const usage_text[] =
  "usage: zqimage build --loader LOADER.efi -o OUT.efi [--board NAME] MANIFEST\n"
  "       zqimage list IMAGE\n"
  "       zqimage verify IMAGE\n";

int usage(std::ostream &err, std::string const &why)
{
  err << "zqimage: " << why << "\n" << usage_text;
  return 2;
}

// Bytes as printable text: control bytes, bytes from 0x7f on and (when `in_quotes`) '"' and
// '\\', otherwise blanks, are written as escapes.
std::string escape(std::string const &s, bool in_quotes)
{
  std::string out;
  for (unsigned char c : s)
    {
      if (in_quotes && (c == '"' || c == '\\'))
        {
          out += '\\';
          out += char(c);
        }
      else if (c < 0x20 || c >= 0x7f || (!in_quotes && (c == ' ' || c == '\\' || c == '=')))
        {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\x%02x", c);
          out += buf;
        }
      else
        out += char(c);
    }
  return out;
}

std::string quoted(std::string const &s) { return "\"" + escape(s, true) + "\""; }

std::string attr_text(std::vector<Attr> const &attrs)
{
  std::string out;
  for (Attr const &a : attrs)
    out += (out.empty() ? "" : " ") + escape(a.key, false) + "=" + quoted(a.value);
  return out;
}

int cmd_build(std::vector<std::string> const &args, std::ostream &out, std::ostream &err)
{
  std::string loader_path, out_path, manifest_path, board = default_board;
  for (size_t i = 1; i < args.size(); ++i)
    {
      std::string const &a = args[i];
      auto value = [&](std::string &dest) {
        if (i + 1 >= args.size())
          return false;
        dest = args[++i];
        return true;
      };
      if (a == "--loader")
        {
          if (!value(loader_path))
            return usage(err, "--loader needs a file");
        }
      else if (a == "-o")
        {
          if (!value(out_path))
            return usage(err, "-o needs a file");
        }
      else if (a == "--board")
        {
          if (!value(board) || board.empty())
            return usage(err, "--board needs a name");
        }
      else if (a.size() > 1 && a[0] == '-')
        return usage(err, "unknown option '" + a + "'");
      else if (manifest_path.empty())
        manifest_path = a;
      else
        return usage(err, "more than one manifest");
    }
  if (loader_path.empty())
    return usage(err, "build needs --loader");
  if (out_path.empty())
    return usage(err, "build needs -o");
  if (manifest_path.empty())
    return usage(err, "build needs a manifest");
  try
    {
      Manifest m = read_manifest(manifest_path);
      std::vector<Bytes> data = read_modules(m);
      Bytes loader = read_file(loader_path, "loader");
      Bytes image = build_image(loader, loader_path, m, data, board);
      write_file_atomic(out_path, image);
      out << out_path << ": " << m.modules.size() << " modules, " << image.size() << " bytes\n";
      return 0;
    }
  catch (Error const &e)
    {
      err << "zqimage: " << e.what() << "\n";
      return 1;
    }
}

int cmd_list(std::string const &path, std::ostream &out, std::ostream &err)
{
  Bytes file;
  try
    {
      file = read_file(path, "image");
    }
  catch (Error const &e)
    {
      err << "zqimage: " << e.what() << "\n";
      return 1;
    }
  Image_view v = inspect_image(file);
  if (v.info)
    {
      out << "loader command line: " << (v.cmdline ? quoted(*v.cmdline) : "?") << "\n";
      out << "image attributes: " << (v.image_attrs ? attr_text(*v.image_attrs) : "?") << "\n";
      out << "modules: " << v.num_mods << "\n";
      if (!v.modules.empty())
        out << "idx kind           size md5  name, command line, attributes\n";
      for (Module_view const &m : v.modules)
        {
          char head[64];
          std::snprintf(head, sizeof head, "%3u %-8s %10u %-4s ", m.index, kind_name(m.kind).c_str(), m.size,
                        m.digest_state().c_str());
          out << head << (m.name ? escape(*m.name, false) : "?") << " "
              << (m.cmdline ? quoted(*m.cmdline) : "?");
          if (m.attr_list)
            out << " " << (m.attrs ? attr_text(*m.attrs) : "?");
          out << "\n";
        }
    }
  for (std::string const &f : v.read_faults)
    err << "zqimage: " << path << ": " << f << "\n";
  return v.read_faults.empty() ? 0 : 1;
}

int cmd_verify(std::string const &path, std::ostream &out, std::ostream &err)
{
  Bytes file;
  try
    {
      file = read_file(path, "image");
    }
  catch (Error const &e)
    {
      err << "zqimage: " << e.what() << "\n";
      return 1;
    }
  Image_view v = inspect_image(file);
  for (std::string const &f : v.faults)
    out << path << ": " << f << "\n";
  if (!v.faults.empty())
    {
      out << path << ": " << v.faults.size() << (v.faults.size() == 1 ? " fault\n" : " faults\n");
      return 1;
    }
  out << path << ": ok, " << v.num_mods << " modules, all digests match\n";
  return 0;
}

}

int run(std::vector<std::string> const &args, std::ostream &out, std::ostream &err)
{
  if (args.empty())
    return usage(err, "no command");
  std::string const &cmd = args[0];
  if (cmd == "build")
    return cmd_build(args, out, err);
  if (cmd == "list" || cmd == "verify")
    {
      if (args.size() != 2)
        return usage(err, cmd + " needs one image");
      return cmd == "list" ? cmd_list(args[1], out, err) : cmd_verify(args[1], out, err);
    }
  if (cmd == "-h" || cmd == "--help" || cmd == "help")
    {
      out << usage_text;
      return 0;
    }
  return usage(err, "unknown command '" + cmd + "'");
}

}
