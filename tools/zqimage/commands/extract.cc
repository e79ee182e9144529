// zqimage extract: one module out of an image, or all of them and a manifest.

#include "command.h"

#include <filesystem>
#include <ostream>
#include <sys/stat.h>
#include <unistd.h>

#include "extract.h"
#include "files.h"
#include "inspect.h"

namespace zqimage::cli {

namespace {

// The longest file name that the folder `dir` (or, while it does not exist, its parent) takes.
size_t name_max_in(std::filesystem::path const &dir)
{
  // A plain name such as `out` has an empty parent path, which pathconf could not look up; its
  // parent is the current folder.
  std::filesystem::path const parent = dir.parent_path().empty() ? "." : dir.parent_path();
  for (std::filesystem::path const &p : { dir, parent })
    {
      // pathconf gives -1 both for a folder that does not exist and for one without a fixed limit;
      // either way the next candidate is asked.
      long const n = ::pathconf(p.c_str(), _PC_NAME_MAX);
      if (n > 0)
        return size_t(n);
    }
  // 255 bytes is the usual limit of Linux file systems, taken when neither folder gives an answer.
  return 255;
}

// Writes files[i] with data[i] into the folder `dir` (made when missing), all or none: every
// name is checked first (none may be a folder or anything but a regular file, none the image
// `image`), then write_new_files writes them.
void write_all_into(std::filesystem::path const &dir, std::vector<std::string> const &files,
                    std::vector<Byte_view> const &data, std::string const &image)
{
  std::string const target = dir.string();
  // The whole list is tested before the first write, so a clash on the last name still leaves the
  // folder as it was. The list includes manifest.txt, which the caller appends.
  for (std::string const &f : files)
    {
      std::string const p = (dir / f).string();
      refuse_output_over(p, "image", image);
      struct stat st;
      // lstat looks at the name itself, so a symbolic link is refused even when it leads to a
      // regular file. A name that does not exist fails the call and passes, being free to create.
      if (::lstat(p.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        throw Error("cannot write '" + p + "': " + (S_ISDIR(st.st_mode) ? "a folder" : S_ISLNK(st.st_mode) ? "a symbolic link" : "a file that is not a regular one")
                    + " has its name (nothing written)");
    }
  write_new_files(target, files, data);
}

// Sorts out the usage first, each mistake returning 2 before the image is opened; from then on
// every failure is an Error, caught at the end and returned as 1. One module goes straight to the
// file named by -o, while --all prepares every name and the manifest in memory before
// write_all_into touches the folder.
int cmd_extract(Args const &args, std::ostream &out, std::ostream &err)
{
  std::string const &path = args.operands[0], target = args.get("output");
  bool const all = args.has("all");
  // Counts the ways in which a module was named, the operand behind the image included: `extract
  // IMAGE 3 --name x` gives 1 + 0 + 1 = 2 and is refused below. The subtraction cannot wrap,
  // because run() has already insisted on at least one operand.
  unsigned const named = unsigned(args.operands.size() - 1) + args.has("index") + args.has("name");
  if (all && named)
    return usage(err, "extract --all takes no module");
  if (!all && named == 0)
    return usage(err, "extract needs a module (INDEX, NAME, --index N or --name NAME) or --all");
  if (named > 1)
    return usage(err, "extract takes one module (INDEX, NAME, --index N or --name NAME)");
  // Only digits pass, so `-1` and `0x2` are wrong usage here and are not looked up as a module.
  if (args.has("index") && args.get("index").find_first_not_of("0123456789") != std::string::npos)
    return usage(err, "--index takes a number, not '" + args.get("index") + "'");
  if (!args.has("output"))
    return usage(err, all ? "extract --all needs -o DIR" : "extract needs -o FILE");
  try
    {
      // `file` owns the bytes that the views taken from it below refer to, so it must stay alive
      // and unchanged until the writes are done.
      Bytes file = read_file(path, "image");
      Image_view v = inspect_image(file);
      if (v.bare_loader)
        throw Error(path + ": a loader without payload: no modules to extract");
      if (!all)
        {
          refuse_output_over(target, "image", path);
          // Only the plain operand leaves it to select_module whether the word is an index or a
          // name; the two options settle that themselves, which is how a module named `7` can be
          // reached.
          Module_view const &m = args.has("index") ? select_module(v, args.get("index"), Module_by::index)
                                 : args.has("name")  ? select_module(v, args.get("name"), Module_by::name)
                                                     : select_module(v, args.operands[1]);
          Byte_view const data = module_data(file, m);
          write_file_atomic(target, [&](Output_file &o) { o.write_at(0, data.data(), data.size()); });
          if (!args.has("quiet"))
            out << target << ": module " << m.index << " '" << escape(*m.name, false) << "', " << data.size()
                << " bytes\n";
          return 0;
        }
      std::filesystem::path const dir(target);
      std::string const manifest = (dir / "manifest.txt").string();
      // Receives the manifest's path and the longest file name the folder takes, since it chooses
      // the file names; it runs before anything is written, so an Error from it leaves the folder
      // alone.
      Extracted x = extract_all(v, manifest, name_max_in(dir));
      std::vector<Byte_view> data;
      for (Module_view const &m : v.modules)
        data.push_back(module_data(file, m));
      // Names and data are paired by position, so the manifest goes to the end of both lists,
      // behind the modules. Its view points into x.manifest, which must not change before the
      // write.
      x.files.push_back("manifest.txt");
      data.push_back(Byte_view(reinterpret_cast<uint8_t const *>(x.manifest.data()), x.manifest.size()));
      write_all_into(dir, x.files, data, path);
      if (!args.has("quiet"))
        out << manifest << ": " << v.modules.size() << " modules\n";
      return 0;
    }
  catch (Error const &e)
    {
      err << "zqimage: " << e.what() << "\n";
      return 1;
    }
}

}

// The operand limits 1 and 2 are only the outer bounds: `extract --all IMAGE 3` gets past them and
// is refused by cmd_extract's own count.
Command extract_command()
{
  return { "extract", "extract IMAGE (INDEX | NAME | --index N | --name NAME) -o FILE\nextract --all IMAGE -o DIR",
    "take a module out of an image, or all of them and a manifest that rebuilds it",
    "Writes the data of one module (by index or by name; a word of digits is an index, so a\n"
    "module whose name is all digits is named with --name) to FILE; with --all every module's\n"
    "data into DIR (made when missing), each file named after its module, and DIR/manifest.txt,\n"
    "from which zqimage build with the same loader makes the same image byte for byte, every\n"
    "file or none. Refuses modules whose data do not match their stored digest, (--all) what a\n"
    "manifest cannot say exactly, and an output that would overwrite the image.\n",
    { { "output", 'o', "PATH", "a path", "the file to write (a module) or the folder to fill (--all)" },
      { "index", 0, "N", "a number", "the module at index N" },
      { "name", 0, "NAME", "a name", "the module named NAME (a name of digits too)" },
      { "all", 'a', nullptr, nullptr, "every module and a manifest" },
      { "quiet", 'q', nullptr, nullptr, "print nothing but faults" } },
    1, 2, "extract needs an image", "extract takes an image and one module", cmd_extract };
}

}
