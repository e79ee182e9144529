// zqimage build: a manifest's modules packed behind a copy of the loader, checked on the
// board as zqimage check would, optionally signed.

#include "command.h"

#include <cstdio>
#include <filesystem>
#include <ostream>
#include <sys/stat.h>

#include "recorded_board.h"
#include "build.h"
#include "check.h"
#include "files.h"
#include "manifest.h"
#include "sign.h"

namespace zqimage::cli {

namespace {

// The loader that an install of the tool holds for `board`: ZQ_DATA_FROM_BIN/BOARD/bootstrap.efi
// from the folder of the running program, so that a tree staged anywhere finds its own.
std::string installed_loader(std::string const &board)
{
  std::error_code ec;
  std::filesystem::path const self = std::filesystem::read_symlink("/proc/self/exe", ec);
  std::filesystem::path const dir = ec ? std::filesystem::current_path(ec) : self.parent_path();
  return (dir / ZQ_DATA_FROM_BIN / board / "bootstrap.efi").lexically_normal().string();
}

// The boot check's verdict on the image at out_path: a boot that would stop a warning, with
// strict a refusal (Error: nothing is written); a check that could not run a warning.
void report_check(Check_verdict const &v, std::string const &out_path, std::string const &board, bool strict,
                  std::ostream &err)
{
  if (!v.ran)
    err << "zqimage: warning: " << out_path << ": no boot check: " << v.error << "\n";
  else if (!v.boots && strict)
    {
      std::string why = out_path + ": a boot on " + board + " would stop: " + v.stop + " (nothing written)";
      for (std::string const &h : v.hints)
        why += "\nzqimage: " + out_path + ": " + h;
      throw Error(why);
    }
  else if (!v.boots)
    {
      err << "zqimage: warning: " << out_path << ": a boot on " << board << " would stop: " << v.stop << "\n";
      for (std::string const &h : v.hints)
        err << "zqimage: warning: " << out_path << ": " << h << "\n";
    }
}

// What went in: one row per module, as list shows them, then the image.
void report_built(Manifest const &m, Built_image const &built, std::string const &out_path, std::ostream &out)
{
  if (!m.modules.empty())
    out << "idx kind           size md5                              name\n";
  for (size_t i = 0; i < m.modules.size(); ++i)
    {
      char head[64];
      std::snprintf(head, sizeof head, "%3zu %-8s %10zu ", i, kind_name(m.modules[i].kind).c_str(),
                    size_t(built.modules[i].size));
      out << head << built.modules[i].md5 << " " << escape(m.modules[i].name, false) << "\n";
    }
  out << out_path << ": " << m.modules.size() << " modules, " << built.size << " bytes\n";
}

int cmd_build(Args const &args, std::ostream &out, std::ostream &err)
{
  if (!args.has("output"))
    return usage(err, "build needs -o");
  if (args.has("sign-key") != args.has("sign-cert"))
    return usage(err, "signing needs both --sign-key and --sign-cert");
  if (args.has("sign-pass") && !args.has("sign-key"))
    return usage(err, "--sign-pass without --sign-key");
  std::string loader_path = args.get("loader");
  std::string const out_path = args.get("output"), manifest_path = args.operands[0];
  if (!args.has("loader"))
    {
      std::string const board = args.get("board", default_board);
      loader_path = installed_loader(board);
      struct stat st;
      if (::stat(loader_path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        {
          err << "zqimage: no --loader given and no loader of board " << board << " installed at " << loader_path << "\n";
          return 1;
        }
    }
  Signing_key const key = { args.get("sign-key"), args.get("sign-cert"), args.get("sign-pass") };
  try
    {
      Manifest m = read_manifest(manifest_path);
      check_output(out_path, loader_path, m);
      refuse_signing_inputs(out_path, key);
      std::vector<Input_file> const files = open_modules(m);
      Bytes loader = read_file(loader_path, "loader");
      // the board: the loader's own, which --board may only repeat
      std::optional<std::string> const recorded = recorded_board(loader, loader_path);
      std::string const board = args.get("board", recorded.value_or(default_board));
      if (recorded && board != *recorded)
        throw Error(loader_path + ": the loader is built for board '" + *recorded + "', not '" + board
                    + "' (leave out --board to take the loader's)");
      // For a loader of this project's build (it records its board): loader options it does not
      // know, and the boot check (zqimage check, which runs this tree's loader code) of the
      // image on its board: a stop is a warning, with --strict a refusal before anything is
      // written.
      if (recorded)
        for (std::string const &w : loader_option_warnings(m.cmdline))
          err << "zqimage: warning: " << manifest_path << ": " << w << "\n";
      bool const strict = args.has("strict"),
                 checked = recorded && check_boards(board) && !args.has("no-check");
      // the machine of the check: refused as check refuses it, before anything is written
      Check_request machine;
      machine.image = out_path;
      machine.board = board;
      if (checked)
        {
          if (args.has("memory-map") && !shipped_memory_map(args.get("memory-map")))
            refuse_output_over(out_path, "memory map", args.get("memory-map"));
          read_machine_options(args, machine);
          std::string why;
          if (int const status = machine_fault(machine, why))
            {
              err << "zqimage: " << why << "\n";
              return status;
            }
        }
      auto check = [&](Check_image const &image) {
        report_check(check_verdict(image, machine), out_path, board, strict, err);
      };
      Built_image built;
      if (args.has("sign-key") || (strict && checked))
        {
          // the signature covers the whole image, and --strict checks before writing: made in
          // memory
          Bytes image = build_image(loader, loader_path, m, read_modules(m), board, &built);
          if (args.has("sign-key"))
            image = sign_image(std::move(image), key);
          built.size = image.size();
          if (checked)
            check({ image });
          write_file_atomic(out_path, image);
        }
      else
        {
          write_file_atomic(out_path, [&](Output_file &o) {
            built = write_image(loader, loader_path, m, module_data_of(files), board, o);
          });
          if (checked)
            {
              Mapped_file const written(out_path, "image");
              check({ written.bytes(), written.fd() });
            }
        }
      if (args.has("quiet"))
        return 0;
      report_built(m, built, out_path, out);
      return 0;
    }
  catch (Error const &e)
    {
      err << "zqimage: " << e.what() << "\n";
      return 1;
    }
}

}

Command build_command()
{
  return { "build", "build [--loader LOADER.efi] -o OUT.efi [--board NAME] [--ram SIZE] [--memory-map MAP] [--el 1|2] [--sign-key KEY.pem --sign-cert CERT.pem] [--strict] [-q] MANIFEST",
    "pack the modules of a manifest behind a copy of the loader",
    "Reads MANIFEST and the module files it names, appends them as the payload to a copy of\n"
    "the loader, fills the loader's image info block and grows its PE/COFF header so that the\n"
    "firmware loads the payload with the loader; with --sign-key and --sign-cert the image is\n"
    "then signed as by zqimage sign. OUT.efi is written atomically: it is either the complete\n"
    "new image or untouched. Prints one row per module (index, kind, size, MD5 digest, name),\n"
    "then the image's name, number of modules and size. With a loader that records its board\n"
    "(zynqmp, qemu_virt) the image is then checked as by zqimage check on the machine that\n"
    "--ram, --memory-map and --el give (as check takes them; by default check's): a boot that\n"
    "would stop is a warning naming the stop (the image is written all the same), with\n"
    "--strict a refusal; and loader options of the manifest's cmdline that the loader does not\n"
    "know, or reads otherwise than they are written, are warned about.\n",
    with_machine_options({ { "loader", 0, "LOADER.efi", "a file",
                             "the loader as its build made it (default: the board's installed\n"
                             "loader, PREFIX/share/zq-bootstrap/BOARD/bootstrap.efi, PREFIX the\n"
                             "folder above zqimage's)" },
      { "output", 'o', "OUT.efi", "a file", "the image to write" },
      { "board", 0, "NAME", "a name",
        "the board, in the image attribute zqi:PT (default: the one the loader\n"
        "records, which NAME must repeat; zynqmp for a loader without a record;\n"
        "without --loader zynqmp, and NAME picks the installed loader)" },
      { "sign-key", 0, "KEY.pem", "a file", "sign the image with this private key" },
      { "sign-cert", 0, "CERT.pem", "a file", "the key's certificate" },
      { "sign-pass", 0, "SOURCE", "a source", "the key's passphrase: pass:TEXT, env:VARIABLE or file:PATH" },
      { "strict", 0, nullptr, nullptr, "refuse an image whose boot check stops (write nothing)" },
      { "no-check", 0, nullptr, nullptr, "leave out the boot check" },
      { "quiet", 'q', nullptr, nullptr, "print nothing but faults" } }, 3),
    1, 1, "build needs a manifest", "more than one manifest", cmd_build };
}

}
