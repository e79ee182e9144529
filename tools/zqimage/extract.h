#pragma once
// Taking modules out of a built image: one module's data, and for all of them the files and a
// manifest from which zqimage build makes the same image again.

#include <string>
#include <vector>

#include "format.h"
#include "inspect.h"

namespace zqimage {

// The module that `which` names in `v`: an index (decimal digits) or a name, which must then
// be unique. Throws Error naming what is wrong.
Module_view const &select_module(Image_view const &v, std::string const &which);

// The data of module `m`, which must lie in `file` and match the stored digest. Throws Error.
Bytes module_data(Byte_view file, Module_view const &m);

struct Extracted
{
  std::vector<std::string> files;  // one file name per module, in directory order
  std::string manifest;            // the manifest's text, naming those files
};

// File names and a manifest for every module of `v` (a readable image): a module's name when it
// is a plain file name (letters, digits, '.', '_', '+', '-'; not "manifest.txt"), unique in
// the image, else "module-INDEX.bin". `manifest_name` is where the manifest goes (for the
// check). Refuses what a manifest cannot say exactly (the manifest is read back and compared
// with the image): throws Error.
Extracted extract_all(Image_view const &v, std::string const &manifest_name);

}
