#pragma once
// The manifest: the text file that lists what goes into a boot image.
//
//   # comment                       ('#' at the start of a word, to the end of the line)
//   cmdline TEXT                    the loader's own command line
//   image-attr KEY [VALUE]          an entry of the image attribute list
//   kernel PATH [ARGS...]           a module of kind 1; mempgr 2, roottask 3, module 0
//     name NAME                     indented lines belong to the module above
//     attr KEY [VALUE]

#include <string>
#include <vector>

#include "attrs.h"

namespace zqimage {

inline constexpr char default_cmdline[] = "bootstrap -modaddr 0x01100000";

struct Manifest_module
{
  unsigned kind;
  unsigned line;         // line of the module's entry
  std::string path;      // as written
  std::string file;      // resolved against the manifest's folder
  std::string args;      // the text behind PATH, blanks at both ends removed
  std::string name;      // from "name", else the file's base name
  std::vector<Attr> attrs;

  // The module's command line: its name, then a blank and its arguments when there are any.
  std::string cmdline() const { return args.empty() ? name : name + " " + args; }
};

struct Manifest
{
  std::string path;
  std::string cmdline = default_cmdline;
  std::vector<Attr> image_attrs;
  std::vector<Manifest_module> modules;
};

// Parses manifest text; `path` names the manifest in messages and gives the folder that
// relative module paths start from. Throws Error("PATH:LINE: ...").
Manifest parse_manifest(std::string const &text, std::string const &path);

// Reads and parses the manifest file.
Manifest read_manifest(std::string const &path);

}
