#pragma once
// Taking modules out of a built image: one module's data, and for all of them the files and a
// manifest from which zqimage build makes the same image again.

#include <string>
#include <vector>

#include "bytes.h"
#include "inspect.h"

namespace zqimage {

// How select_module reads its word: `either` an index when it is all decimal digits, else a
// name; `index` always an index; `name` always a name (so a name of digits too).
enum class Module_by { either, index, name };

// The module that `which` names in `v`: an index, or a name, which must then be unique.
// Throws Error naming what is wrong (a word of digits that is no index but a module's name
// says to give --name).
Module_view const &select_module(Image_view const &v, std::string const &which, Module_by by = Module_by::either);

// The data of module `m`, which must lie in `file` and match the stored digest. Throws Error.
Byte_view module_data(Byte_view file, Module_view const &m);

struct Extracted
{
  std::vector<std::string> files;  // one file name per module, in directory order, all different
  std::string manifest;            // the manifest's text, naming those files
};

// File names and a manifest for every module of `v` (a readable image): a module's name when it
// is a plain file name (letters, digits, '.', '_', '+', '-'; not starting with '-', at most
// `name_max` bytes, not "manifest.txt") that no other module's file has, letters compared
// without case, else "module-INDEX.bin" (a name that is another module's "module-INDEX.bin"
// takes its own). `manifest_name` is where the manifest goes (for the check). Refuses what a
// manifest cannot say exactly (the manifest is read back and compared with the image): throws
// Error.
Extracted extract_all(Image_view const &v, std::string const &manifest_name, size_t name_max = 255);

}
