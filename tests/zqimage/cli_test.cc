// The tool's command line: the option forms getopt_long reads, the help texts, the version,
// and the usage faults of the option syntax.
#include <regex>

#include "support.h"


namespace zqimage_test {

namespace {

// Runs the tool through tool() and compares its exit status, standard output and standard error
// with exact expected values. The fixture gives each test its own scratch directory with a loader,
// a module and manifests, and the tests that build read the written image back from there. The
// help and version tests need no files and use plain TEST. Usage faults share one shape: status 2,
// and the reason followed by the tool's usage text on standard error.
std::string const &usage = tool_usage;

// googletest makes a new fixture object for each TEST_F, so files that one test leaves in the
// scratch directory are not seen through another test's fixture.
class Zqimage_cli : public ::testing::Test
{
protected:
  Scratch s;
  void SetUp() override
  {
    s.write("loader.efi", Fake_loader().make());
    // The one module that both manifests name. Its content is not checked here; it only has to be
    // the same for every build that is compared.
    s.write("k", pattern(100, 1));
    s.write("sys.txt", "kernel k\n");
    // Holds the same line as sys.txt, so the image built from it can be compared byte for byte
    // with the plain one.
    s.write("-m.txt", "kernel k\n");
  }
};

}

// Every way of writing the options builds the same image as the plain one.
TEST_F(Zqimage_cli, OptionFormsBuildTheSameImage)
{
  std::string const L = s.path("loader.efi"), O = s.path("out.efi"), M = s.path("sys.txt");
  Outcome r = tool({ "build", "--loader", L, "-o", O, M });
  ASSERT_EQ(r.status, 0) << r.err;
  Bytes const plain = s.read("out.efi");
  // Without this a form that wrote nothing would still pass, because the comparison would read the
  // plain build's own file.
  std::filesystem::remove(O);

  // Each form must end up with the same loader, output, manifest content and board as the plain
  // build. That includes the form with --board=zynqmp: it is expected to name the board the plain
  // image already carries. --load and --out are accepted because no other long option of build
  // begins that way.
  std::vector<std::vector<std::string>> const forms = {
    { "build", "--loader=" + L, "--output=" + O, M },
    { "build", "--loader", L, "--output", O, "--board=zynqmp", M },
    { "build", "-o" + O, "--loader", L, M },
    { "build", M, "--loader", L, "-o", O },                       // options behind the operand
    { "build", "--load=" + L, "--out", O, M },                    // unique abbreviations
    { "build", "--loader", L, "-o", O, "--", s.path("-m.txt") },  // "--" ends the options
  };
  for (auto const &f : forms)
    {
      r = tool(f);
      EXPECT_EQ(r.status, 0) << f[1] << ": " << r.err;
      // Success alone is not enough: a warning on standard error also fails the form.
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(s.read("out.efi"), plain) << f[1];
      std::filesystem::remove(O);
    }
}

// Several rows also lack a manifest or other options. They expect the fault of the option itself,
// so option syntax has to be reported ahead of missing operands.
TEST_F(Zqimage_cli, UsageFaultsOfTheOptionSyntax)
{
  struct
  {
    std::vector<std::string> args;
    // The text between "zqimage: " and the usage. It names the option as it was written, -o or
    // --output, but drops a value given to an unknown option: --frob=1 is reported as '--frob'.
    char const *why;
  } const table[] = {
    { { "build", "--output=" }, "--output needs a file" },
    { { "build", "--loader=" }, "--loader needs a file" },
    { { "build", "-o" }, "-o needs a file" },
    { { "build", "--output" }, "--output needs a file" },
    { { "build", "--board=", "m" }, "--board needs a name" },
    { { "build", "--help=yes" }, "'--help' takes no value" },
    { { "build", "--frob", "m" }, "unknown option '--frob'" },
    { { "build", "--frob=1", "m" }, "unknown option '--frob'" },
    { { "list", "-v", "x" }, "unknown option '-v'" },
    { { "verify", "--loader", "l", "x" }, "unknown option '--loader'" },
    { { "--frob" }, "unknown option '--frob'" },
  };
  for (auto const &t : table)
    {
      Outcome r = tool(t.args);
      EXPECT_EQ(r.status, 2) << t.why;
      EXPECT_EQ(r.out, "");
      // For { "build", "-o" } this is "zqimage: -o needs a file", a newline, then the tool's
      // general usage, whatever the command was.
      EXPECT_EQ(r.err, std::string("zqimage: ") + t.why + "\n" + usage);
    }
}

TEST(Zqimage_help, ToolHelp)
{
  // Compared as a whole, so a change to the tool's wording, spacing or line breaks has to be made
  // here too.
  std::string const help =
    "Usage: zqimage COMMAND [OPTION]... [ARGUMENT]...\n"
    "Packs the loader and its boot modules into one bootable UEFI image, and inspects such\n"
    "images.\n"
    "\n"
    "Commands:\n"
    "  build    pack the modules of a manifest behind a copy of the loader\n"
    "  sign     sign an image for Secure Boot (Authenticode, SHA-256)\n"
    "  list     show the loader command line, the image attributes and the modules\n"
    "  verify   check every structural rule, digest and signature of an image\n"
    "  extract  take a module out of an image, or all of them and a manifest that rebuilds it\n"
    "  check    run the loader's own startup on the host: the console of a boot, before the boot\n"
    "  pcr      predict the PCR 9 and 12 values that a measured boot of an image extends\n"
    "\n"
    "Options:\n"
    "  -h, --help     show this help and exit (zqimage COMMAND --help: the command's own)\n"
    "  -V, --version  show the version and build and exit\n"
    "\n"
    "Exit status: 0 success, 1 failure (an error, or faults found), 2 wrong usage.\n";
  // Help that was asked for goes to standard output with status 0, unlike the usage text after a
  // fault.
  for (char const *form : { "--help", "-h", "help" })
    {
      Outcome r = tool({ form });
      EXPECT_EQ(r.status, 0) << form;
      EXPECT_EQ(r.out, help) << form;
      EXPECT_EQ(r.err, "");
    }
}

TEST(Zqimage_help, CommandHelp)
{
  std::string const build_help =
    "Usage: zqimage build [--loader LOADER.efi] -o OUT.efi [--board NAME] [--ram SIZE] [--memory-map MAP] "
    "[--el 1|2] [--sign-key KEY.pem --sign-cert CERT.pem] [--strict] [-q] MANIFEST\n"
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
    "know, or reads otherwise than they are written, are warned about.\n"
    "\n"
    "Options:\n"
    "      --loader=LOADER.efi   the loader as its build made it (default: the board's installed\n"
    "                            loader, PREFIX/share/zq-bootstrap/BOARD/bootstrap.efi, PREFIX the\n"
    "                            folder above zqimage's)\n"
    "  -o, --output=OUT.efi      the image to write\n"
    "      --board=NAME          the board, in the image attribute zqi:PT (default: the one the loader\n"
    "                            records, which NAME must repeat; zynqmp for a loader without a record;\n"
    "                            without --loader zynqmp, and NAME picks the installed loader)\n"
    "      --ram=SIZE            zynqmp: the DDR from 0 (MiB, or with K, M, G; default 2048)\n"
    "      --memory-map=MAP      the firmware's memory map: edk2, uboot (qemu_virt's) or a file\n"
    "      --el=N                the exception level the loader starts at: 1 (default) or 2\n"
    "      --sign-key=KEY.pem    sign the image with this private key\n"
    "      --sign-cert=CERT.pem  the key's certificate\n"
    "      --sign-pass=SOURCE    the key's passphrase: pass:TEXT, env:VARIABLE or file:PATH\n"
    "      --strict              refuse an image whose boot check stops (write nothing)\n"
    "      --no-check            leave out the boot check\n"
    "  -q, --quiet               print nothing but faults\n"
    "  -h, --help                show this help and exit\n"
    "\n"
    "Exit status: 0 success, 1 failure (an error, or faults found), 2 wrong usage.\n";
  // the help wins over missing operands and options
  for (auto const &args : std::vector<std::vector<std::string>>{
         { "build", "--help" }, { "build", "-h" }, { "help", "build" }, { "build", "-o", "x", "--help" } })
    {
      Outcome r = tool(args);
      EXPECT_EQ(r.status, 0) << args.back();
      EXPECT_EQ(r.out, build_help) << args.back();
    }
  // For these commands only the first line and the row of -h are fixed; the rest of their help may
  // change without touching this test.
  for (auto const &[cmd, usage_line] : std::vector<std::pair<std::string, std::string>>{
         { "list", "Usage: zqimage list [--json] [--check] IMAGE" }, { "verify", "Usage: zqimage verify [--cert CERT.pem] IMAGE" },
         { "sign", "Usage: zqimage sign --key KEY.pem --cert CERT.pem [--pass SOURCE] [-o OUT.efi] IMAGE" },
         { "extract", "Usage: zqimage extract IMAGE (INDEX | NAME | --index N | --name NAME) -o FILE" },
         { "pcr", "Usage: zqimage pcr [--bank BANK,...] IMAGE" } })
    {
      Outcome r = tool({ cmd, "--help" });
      EXPECT_EQ(r.status, 0) << cmd;
      // at() throws on empty output, which googletest reports as a failure, where operator[] would
      // be undefined behaviour.
      EXPECT_EQ(lines(r.out).at(0), usage_line);
      // The run of spaces is left open because each command aligns its descriptions to its own
      // column.
      EXPECT_TRUE(std::regex_search(r.out, std::regex("\n  -h, --help +show this help and exit\n"))) << r.out;
    }
  // build's machine options are check's, line for line
  {
    // Keeps the option rows, which start with six spaces, and so passes over the usage line, where
    // the same options stand in brackets. Runs of two or more spaces shrink to one: "      --el=N
    // the" becomes " --el=N the". Continuation lines of a description would not be picked up.
    auto machine_lines = [](std::string const &help) {
      std::string out;
      for (std::string const &l : lines(help))
        if (std::regex_search(l, std::regex("^      --(ram|memory-map|el)=")))
          out += std::regex_replace(l, std::regex("  +"), " ") + "\n";  // (aligned per command)
      return out;
    };
    std::string const build_lines = machine_lines(tool({ "build", "--help" }).out);
    // Guards the comparison below: if the pattern matched nothing in either help, two empty
    // strings would compare equal.
    EXPECT_EQ(std::count(build_lines.begin(), build_lines.end(), '\n'), 3) << build_lines;
    EXPECT_EQ(build_lines, machine_lines(tool({ "check", "--help" }).out));
  }
  Outcome r = tool({ "help", "pack" });
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "zqimage: unknown command 'pack'\n" + usage);
}

TEST(Zqimage_help, Version)
{
  for (char const *form : { "--version", "-V" })
    {
      Outcome r = tool({ form });
      EXPECT_EQ(r.status, 0);
      // Has to be an ASSERT, since the lines below index both elements.
      ASSERT_EQ(lines(r.out).size(), 2u) << r.out;
      EXPECT_EQ(lines(r.out)[0], "zqimage (Zq Bootstrapper) " ZQ_VERSION);  // the build's version
      // regex_match covers the whole line, so an empty build name, one that starts with a dot or
      // hyphen, or trailing text fails.
      EXPECT_TRUE(std::regex_match(lines(r.out)[1], std::regex("build [0-9a-zA-Z][-.0-9a-zA-Z]*"))) << r.out;
    }
}

// The board: the one the loader's build recorded, which --board may only repeat; a loader
// without a record takes --board or zynqmp.
TEST_F(Zqimage_cli, BoardFromTheLoader)
{

  struct
  {
    // An empty list makes a loader without a record. The last two rows break the record itself:
    // two records, even with equal names, are refused, and a 32-character name leaves no room for
    // its NUL.
    std::vector<std::string> boards;  // the loader's records
    std::vector<std::string> option;  // --board ...
    int status;
    // In a message the leading L stands for the loader's path, which is known only at run time.
    std::string pt;                   // zqi:PT of the image, or the message
  } const table[] = {
    { { "qemu_virt" }, {}, 0, "qemu_virt" },
    { { "qemu_virt" }, { "--board", "qemu_virt" }, 0, "qemu_virt" },
    { { "none" }, {}, 0, "none" },
    { {}, {}, 0, "zynqmp" },
    { {}, { "--board=zcu102" }, 0, "zcu102" },
    { { "qemu_virt" }, { "--board=zynqmp" }, 1,
      "L: the loader is built for board 'qemu_virt', not 'zynqmp' (leave out --board to take the loader's)" },
    { { "zynqmp", "zynqmp" }, {}, 1, "L: more than one board record (a second at 0x2240)" },
    { { std::string(32, 'x') }, {}, 1, "L: the board record at 0x2200 has no NUL-terminated name" },
  };
  for (auto const &t : table)
    {
      Fake_loader l;
      l.boards = t.boards;
      std::string const L = s.write("l.efi", l.make());
      // (a fake loader: no boot check)
      std::vector<std::string> args = { "build", "-q", "--no-check", "--loader", L, "-o", s.path("out.efi") };
      // The row's options go in front of the manifest operand, which is added last.
      args.insert(args.end(), t.option.begin(), t.option.end());
      args.push_back(s.path("sys.txt"));
      Outcome r = tool(args);
      EXPECT_EQ(r.status, t.status) << t.pt;
      EXPECT_EQ(r.out, "") << "-q";
      if (t.status == 0)
        {
          EXPECT_EQ(r.err, "");
          // 7 bytes are the magic (4), the tag, the key length and the value length; 6 are the key
          // zqi:PT. For qemu_virt, 9 characters, 22 bytes are read from the list at 0x3000, and
          // the value length byte is 9. The one-byte length holds for names up to 255 characters.
          std::string const attrs = bytes_at(s.read("out.efi"), 0x3000, 7 + 6 + t.pt.size());
          EXPECT_EQ(attrs, std::string("ATTR\x80\x06") + char(t.pt.size()) + "zqi:PT" + t.pt);
        }
      else
        {
          std::string want = t.pt;
          // Replaces just the first character, so any other L in the message stays.
          want.replace(0, 1, L);
          EXPECT_EQ(r.err, "zqimage: " + want + "\n");
        }
      // Keeps a later row from reading this row's image. After a refused build there may be no
      // file, which remove() does not treat as an error.
      std::filesystem::remove(s.path("out.efi"));
    }

}

}
