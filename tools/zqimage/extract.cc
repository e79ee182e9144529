/*
 * Finds one module and hands out its bytes, or turns a whole image into file names and a manifest
 * text; nothing is written to disk here. For the whole image, the records are first checked to be
 * readable, then each module gets a file name, then the manifest is put together line by line. The
 * text is parsed again and compared with the image before it is returned, so a value that the
 * manifest format would change ends in an Error instead of a different image. Module data are not
 * looked at on that path; module_data checks them one module at a time.
 */
#include "extract.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <set>

#include "manifest.h"

namespace zqimage {

namespace {

// Works for a module whose name could not be read as well: "module 3 'net'" with a name, "module
// 3" without.
std::string label(Module_view const &m)
{
  return "module " + std::to_string(m.index) + (m.name ? " '" + *m.name + "'" : std::string());
}

std::string folded(std::string n)
{
  // The cast matters: tolower is undefined for a negative char, which bytes from 0x80 on can be.
  for (char &c : n)
    c = char(std::tolower(static_cast<unsigned char>(c)));
  return n;
}

// No '/' passes, so a name cannot lead out of the folder. The test for empty must stay first,
// since n[0] is read in the same condition.
bool plain_file_name(std::string const &n, size_t name_max)
{
  if (n.empty() || n.size() > name_max || n == "." || n == ".." || folded(n) == "manifest.txt" || n[0] == '-')
    return false;
  for (unsigned char c : n)
    if (!(std::isalnum(c) || c == '.' || c == '_' || c == '+' || c == '-'))
      return false;
  return true;
}

}

// The result refers into v.modules, so v must outlive it.
Module_view const &select_module(Image_view const &v, std::string const &which, Module_by by)
{
  bool const digits = !which.empty() && which.find_first_not_of("0123456789") == std::string::npos;
  auto const named = [&](Module_view const &m) { return m.name && *m.name == which; };
  if (by == Module_by::index || (by == Module_by::either && digits))
    {
      // Compared as text, so no number can overflow and only the plain form matches: "7" finds
      // index 7, "07" finds nothing.
      for (Module_view const &m : v.modules)
        if (std::to_string(m.index) == which)
          return m;
      std::string const no = "no module " + which + " (the image has " + std::to_string(v.num_mods) + ")";
      if (by == Module_by::either && std::any_of(v.modules.begin(), v.modules.end(), named))
        throw Error(no + "; a number is an index: for the module named '" + which + "' give --name " + which);
      throw Error(no);
    }
  // The scan goes on after a match, since only the full list shows whether the name is unique.
  Module_view const *found = nullptr;
  for (Module_view const &m : v.modules)
    if (named(m))
      {
        if (found)
          throw Error("modules " + std::to_string(found->index) + " and " + std::to_string(m.index) + " are both named '"
                      + which + "': give the index");
        found = &m;
      }
  if (!found)
    throw Error("no module named '" + which + "'");
  return *found;
}

Byte_view module_data(Byte_view file, Module_view const &m)
{
  // Comes before the subspan below, which does not check its bounds.
  if (!m.data_in_file)
    throw Error(label(m) + ": its data do not lie in the file");
  if (m.digest_state() != "ok")
    throw Error(label(m) + ": its data do not match the stored digest (" + m.digest_state() + ")");
  return file.subspan(m.start, m.size);
}

// The file name of each module: its name where that is a plain file name that the folder takes
// and no other module's file has (letters compared without case, as some file systems do),
// else "module-INDEX.bin". A name that is another module's "module-INDEX.bin" gives way to
// it and takes its own; all names differ then, and none is "manifest.txt".
std::vector<std::string> file_names(std::vector<Module_view> const &mods, size_t name_max)
{
  // Counted without case, so "Boot" and "boot" count 2 and both fall back. Names are dereferenced
  // unchecked here; extract_all has made sure that each module has one.
  std::map<std::string, unsigned> uses;
  for (Module_view const &m : mods)
    ++uses[folded(*m.name)];
  auto fallback_name = [](Module_view const &m) { return "module-" + std::to_string(m.index) + ".bin"; };
  std::vector<bool> fallback;
  for (Module_view const &m : mods)
    fallback.push_back(!plain_file_name(*m.name, name_max) || uses[folded(*m.name)] != 1);
  // One fallback can force another, hence the rounds. Say module 0 is "a/b", module 1
  // "module-0.bin" and module 2 "module-1.bin": 0 falls back at the start, 1 gives way to it in
  // the first round, 2 gives way to 1 in the second, and the third changes nothing. Flags only go
  // from false to true, so the loop ends.
  for (bool changed = true; changed;)
    {
      changed = false;
      std::set<std::string> taken;
      for (size_t i = 0; i < mods.size(); ++i)
        if (fallback[i])
          taken.insert(fallback_name(mods[i]));
      for (size_t i = 0; i < mods.size(); ++i)
        if (!fallback[i] && taken.count(folded(*mods[i].name)))
          fallback[i] = changed = true;
    }
  std::vector<std::string> names;
  std::set<std::string> seen = { "manifest.txt" };
  for (size_t i = 0; i < mods.size(); ++i)
    {
      names.push_back(fallback[i] ? fallback_name(mods[i]) : *mods[i].name);
      if (!seen.insert(folded(names.back())).second)
        throw Error(label(mods[i]) + ": its file name '" + names.back() + "' is another module's too");
    }
  return names;
}

Extracted extract_all(Image_view const &v, std::string const &manifest_name, size_t name_max)
{
  if (!v.cmdline || !v.image_attrs || v.modules.size() != v.num_mods)
    throw Error("the image cannot be read whole (zqimage verify names what is wrong)");
  std::vector<Attr> const &ia = *v.image_attrs;
  // These two entries are left out of the manifest, and the loops and comparisons below start at
  // entry 2, which needs a list of at least two.
  if (ia.size() < 2 || ia[0].key != "zqi:PT" || ia[1] != Attr{ "zqi:uefi", "y" })
    throw Error("the image attribute list does not start with zqi:PT and zqi:uefi=y as zqimage build writes them");

  Extracted x;
  std::string text = "# The modules of an image, taken out by zqimage extract --all. The same image again:\n"
                     "#   zqimage build --loader LOADER.efi -o IMAGE.efi " + std::filesystem::path(manifest_name).filename().string()
                     + "\n# with the loader the image was built with (board " + ia[0].value + ").\n"
                     "cmdline " + *v.cmdline + "\n";
  for (size_t i = 2; i < ia.size(); ++i)
    text += "image-attr " + ia[i].key + " " + ia[i].value + "\n";
  // A pass of its own, since file_names and the loop after it dereference names and command lines
  // unchecked.
  for (Module_view const &m : v.modules)
    {
      if (!m.name || !m.cmdline || (m.attr_list && !m.attrs))
        throw Error(label(m) + ": its record cannot be read whole");
      if (m.kind > Roottask)
        throw Error(label(m) + ": kind " + std::to_string(m.kind) + " has no manifest keyword");
    }
  x.files = file_names(v.modules, name_max);
  for (Module_view const &m : v.modules)
    {
      // file_names fills its list by position, so a module's index must be its position in
      // v.modules.
      std::string const &file = x.files[m.index];
      std::string const &name = *m.name, &cmd = *m.cmdline;
      std::string args;
      // The manifest line holds only what follows the name: "net" with the command line "net
      // vlan=2" gives the arguments "vlan=2", and "net" alone gives none.
      if (cmd.compare(0, name.size() + 1, name + " ") == 0)
        args = cmd.substr(name.size() + 1);
      else if (cmd != name)
        throw Error(label(m) + ": its command line '" + cmd + "' does not start with its name, as a manifest's does");
      text += kind_name(m.kind) + " " + file + (args.empty() ? "" : " " + args) + "\n";
      // The name needs a line of its own only where the file had to be called something else.
      if (name != file)
        text += "  name " + name + "\n";
      if (m.attrs)
        for (Attr const &a : *m.attrs)
          text += "  attr " + a.key + " " + a.value + "\n";
    }

  // what the manifest says, read back, must be the image's directory
  Manifest back;
  try
    {
      back = parse_manifest(text, manifest_name);
    }
  catch (Error const &e)
    {
      throw Error(std::string("a manifest cannot say what the image holds: ") + e.what());
    }
  auto differ = [](std::string const &what) { return Error(what + " cannot be written in a manifest as it is"); };
  if (back.cmdline != *v.cmdline)
    throw differ("the loader command line");
  if (!std::equal(back.image_attrs.begin(), back.image_attrs.end(), ia.begin() + 2, ia.end())
      || back.image_attrs.size() != ia.size() - 2)
    throw differ("the image attribute list");
  // The loop below indexes v.modules by the manifest's count, so the counts must agree first.
  if (back.modules.size() != v.modules.size())
    throw differ("the module list");
  for (size_t i = 0; i < back.modules.size(); ++i)
    {
      Module_view const &m = v.modules[i];
      Manifest_module const &b = back.modules[i];
      if (b.kind != m.kind || b.name != *m.name || b.cmdline() != *m.cmdline)
        throw differ(label(m) + ": the name or command line");
      // A module without an attribute list counts as one with an empty list, as the text above has
      // no attr lines for either.
      if (b.attrs != (m.attrs ? *m.attrs : std::vector<Attr>{}))
        throw differ(label(m) + ": the attribute list");
    }
  x.manifest = text;
  return x;
}

}
