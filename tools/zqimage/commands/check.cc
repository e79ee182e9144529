// zqimage check: the loader's own startup run on the host over the board's memory.

#include "command.h"

#include <ostream>
#include <utility>

#include "build.h"
#include "check.h"
#include "files.h"
#include "inspect.h"

namespace zqimage::cli {

namespace {

// The board an image names in its attribute zqi:PT, or the default.
std::string image_board(Image_view const &v)
{
  // The first zqi:PT decides when the key occurs twice; an attribute list that is absent, or lacks
  // the key, leaves the default.
  if (v.image_attrs)
    for (Attr const &a : *v.image_attrs)
      if (a.key == "zqi:PT")
        return a.value;
  return default_board;
}

// Collects the machine and the outputs in one Check_request, settles each refusal first, and
// leaves the exit status to run_check. The mapping lives in this frame, so the bytes and the
// descriptor handed over stay valid until run_check has returned.
int cmd_check(Args const &args, std::ostream &out, std::ostream &err)
{
  std::string const &path = args.operands[0];
  // mapped, not read: the check maps the file's pages into the board's RAM
  std::optional<Mapped_file> file;
  if (!map_image(file, path, err))
    return 1;
  Check_request r;
  r.image = path;
  // (the board and the command line; the modules' data are the loader's to read)
  Image_view const view = inspect_image(file->bytes(), Data_digests::skipped);
  // --board wins over the board that the image names.
  r.board = args.get("board", image_board(view));
  try
    {
      // Has to come before the output tests, which compare against the r.memory_map filled in
      // here.
      read_machine_options(args, r);
    }
  catch (Error const &e)
    {
      err << "zqimage: " << e.what() << "\n";
      return 1;
    }
  r.json = args.get("json");
  r.svg = args.get("svg");
  // An empty path means that the output was not asked for, so the tests below pass over it. Inside
  // the loop `file` is the output's path and hides the mapped image of the same name.
  try
    {
      // the outputs overwrite neither an input nor each other
      for (auto const &[option, file] : { std::pair("--json", r.json), std::pair("--svg", r.svg) })
        if (!file.empty())
          {
            refuse_output_over(file, "image", path, option);
            if (args.has("memory-map"))
              refuse_output_over(file, "memory map", r.memory_map, option);
          }
      // Equal spellings are refused without asking the file system, so this also catches a path
      // given twice that does not exist yet; same_file is asked only when the spellings differ.
      if (!r.json.empty() && (r.json == r.svg || same_file(r.json, r.svg)))
        throw Error("--json and --svg name one file '" + r.json + "': give two");
    }
  catch (Error const &e)
    {
      err << "zqimage: " << e.what() << "\n";
      return 1;
    }
  if (view.cmdline)
    for (std::string const &w : loader_option_warnings(*view.cmdline))
      err << "zqimage: warning: " << path << ": " << w << "\n";
  // The warnings above do not touch the exit status, which is run_check's alone.
  return run_check(r, { file->bytes(), file->fd() }, out, err);
}

}

// The 1 given to with_machine_options puts --ram, --memory-map and --el behind --board and ahead
// of --json and --svg in the help text.
Command check_command()
{
  return { "check", "check [--board NAME] [--ram SIZE] [--memory-map MAP] [--el 1|2] [--json FILE] [--svg FILE] IMAGE",
    "run the loader's own startup on the host: the console of a boot, before the boot",
    "Runs the loader's own startup code (its sources, built for this host) over host memory laid\n"
    "out as the board has it, with IMAGE where the firmware loads it, and prints the console the\n"
    "loader would print, line for line, up to \"  Starting kernel ...\" or up to its stop (the\n"
    "message, then the reboot prompt). zynqmp: RAM from address 0 (--ram, default 2048 MiB, what\n"
    "the board's RAM scan finds on QEMU's model), the image at 0x10000000. qemu_virt: the\n"
    "firmware's memory map (--memory-map: edk2, the default, or uboot, as those firmwares give it\n"
    "on QEMU's virt machine with 2 GiB, or a file; zqimage-check.md of the documentation has the\n"
    "format). Exits with 0 when the boot would reach the kernel, 1 when it would stop. Loader\n"
    "options that the loader does not know, or reads otherwise than they are written, are warned\n"
    "about.\n",
    with_machine_options({ { "board", 0, "NAME", "a name", check_board_help(default_board) },
                           { "json", 0, "FILE", "a file", "write the hand-off as JSON (schema zqimage-check/1)" },
                           { "svg", 0, "FILE", "a file", "draw the memory map of the hand-off (SVG)" } }, 1),
    1, 1, "check needs one image", "check needs one image", cmd_check };
}

}
