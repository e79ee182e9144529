// The manifest: accepted forms and every refusal, with the manifest and line named.
#include "support.h"

#include "manifest.h"

using namespace zqimage_test;
using zqimage::Attr;
using zqimage::Manifest;
using zqimage::parse_manifest;

namespace {

// The parser takes the text and the manifest's path apart, so no file is needed. The path still
// matters: its folder, sys/ here, is put before every relative module path, and tests of refusals
// see it in front of the messages.
TEST(Zqimage_manifest, DefaultsAndAcceptedForms)
{
  // This one text mixes the accepted forms: a CRLF line end, a tab as indentation, runs of blanks,
  // a trailing blank and a comment behind a value. The checks below say which of these survive in
  // the parsed values.
  Manifest m = parse_manifest("# a comment line\n"
                              "\n"
                              "kernel  k/ostrel   -serial_esc   -v  # trailing comment\r\n"
                              "\tname ostrel-1\n"
                              "  attr nodes 0-1:4\n"
                              "  attr reloc\n"
                              "mempgr /abs/pager\n"
                              "  attr  note  two  words \n"
                              "roottask root#1 a#b\n"
                              "module lib.so\n"
                              "image-attr board-rev  B 2\n",
                              "sys/m.txt");
  // The text has no cmdline line, so the built-in default applies.
  EXPECT_EQ(m.cmdline, "bootstrap -modaddr 0x01100000");
  EXPECT_EQ(m.image_attrs, (std::vector<Attr>{ { "board-rev", "B 2" } }));
  ASSERT_EQ(m.modules.size(), 4u);
  auto const &k = m.modules[0];
  EXPECT_EQ(k.kind, 1u);
  EXPECT_EQ(k.line, 3u);
  EXPECT_EQ(k.path, "k/ostrel");
  // The path stays as written in k.path, while k.file is the one to open: sys/ from the manifest's
  // own path plus k/ostrel.
  EXPECT_EQ(k.file, "sys/k/ostrel");
  EXPECT_EQ(k.name, "ostrel-1");
  // The name setting takes the place of the path's last part as first word. Blanks between
  // arguments are kept, three of them here, but those around the arguments, the comment and the
  // carriage return are gone.
  EXPECT_EQ(k.cmdline(), "ostrel-1 -serial_esc   -v");
  // Attributes keep the order of their lines, and a key without a value is accepted with an empty
  // one.
  EXPECT_EQ(k.attrs, (std::vector<Attr>{ { "nodes", "0-1:4" }, { "reloc", "" } }));
  auto const &p = m.modules[1];
  EXPECT_EQ(p.kind, 2u);
  // An absolute path is not put behind the manifest's folder.
  EXPECT_EQ(p.file, "/abs/pager");
  // Without a name line the name is the path's last component, and with no arguments the command
  // line is that name alone.
  EXPECT_EQ(p.name, "pager");
  EXPECT_EQ(p.cmdline(), "pager");
  // Blanks between key and value and at the line's end are dropped, those inside the value are
  // kept.
  EXPECT_EQ(p.attrs, (std::vector<Attr>{ { "note", "two  words" } }));
  auto const &r = m.modules[2];
  EXPECT_EQ(r.kind, 3u);
  EXPECT_EQ(r.path, "root#1") << "'#' inside a word is no comment";
  EXPECT_EQ(r.cmdline(), "root#1 a#b");
  // A plain module has kind 0, while kernel, mempgr and roottask are 1, 2 and 3. The rule on the
  // kernel's place looks at the kinds 1 to 3 alone.
  EXPECT_EQ(m.modules[3].kind, 0u);
  EXPECT_EQ(m.modules[3].file, "sys/lib.so");
}

TEST(Zqimage_manifest, CmdlineAndModulesBeforeTheKernel)
{
  // The blank behind -wait must not reach the command line. The kernel follows a module of kind 0
  // here, which the order rule allows.
  Manifest m = parse_manifest("cmdline  bootstrap -modaddr 0x02000000 -wait \nmodule a\nkernel k\nmempgr p\n", "m");
  EXPECT_EQ(m.cmdline, "bootstrap -modaddr 0x02000000 -wait");
  ASSERT_EQ(m.modules.size(), 3u);
  EXPECT_EQ(m.modules[1].kind, 1u) << "plain modules may come before the kernel";
  // A bare cmdline sets an empty command line, which differs from leaving the keyword out and
  // getting the default.
  EXPECT_EQ(parse_manifest("cmdline\n", "m").cmdline, "");
}

struct Bad_manifest
{
  // A std::string with its length, because one row holds a NUL byte in its middle, where a C
  // string would end.
  std::string text;
  char const *message;
};

TEST(Zqimage_manifest, Refusals)
{
  std::string many;
  for (int i = 0; i < 129; ++i)
    many += "module m" + std::to_string(i) + "\n";
  // Each message is the whole text of the exception: the path given to the parser, the line
  // counted from 1, then the reason. The rows on the kernel's order name two lines, that of the
  // kernel and that of the earlier module, which may itself be a kernel.
  Bad_manifest const table[] = {
    { "frobnicate x\n", "m.txt:1: bad line: unknown keyword 'frobnicate'" },
    { "# c\n  name x\n", "m.txt:2: bad line: indented line 'name' outside a module" },
    { "kernel\n", "m.txt:1: bad line: 'kernel' needs a PATH" },
    { "module  # only a comment\n", "m.txt:1: bad line: 'module' needs a PATH" },
    { "module dir/\n", "m.txt:1: bad line: 'dir/' names no file" },
    { "kernel k\n  name\n", "m.txt:2: bad line: 'name' needs a NAME" },
    { "kernel k\n  name a b\n", "m.txt:2: bad line: 'name' takes one word" },
    { "kernel k\n  name a\n  name b\n", "m.txt:3: bad line: second 'name' for this module" },
    { "kernel k\n  attr\n", "m.txt:2: bad line: 'attr' needs KEY and VALUE" },
    { "kernel k\n  color red\n", "m.txt:2: bad line: unknown module setting 'color'" },
    // a misspelt keyword or setting: the one it is likely meant for (a swap, a byte missing, one too
    // many, one other), none for a word near none
    { "kernal k\n", "m.txt:1: bad line: unknown keyword 'kernal' (did you mean 'kernel'?)" },
    { "rootask r\n", "m.txt:1: bad line: unknown keyword 'rootask' (did you mean 'roottask'?)" },
    { "mempgrr p\n", "m.txt:1: bad line: unknown keyword 'mempgrr' (did you mean 'mempgr'?)" },
    { "image_attr a b\n", "m.txt:1: bad line: unknown keyword 'image_attr' (did you mean 'image-attr'?)" },
    { "cmdlnie a\n", "m.txt:1: bad line: unknown keyword 'cmdlnie' (did you mean 'cmdline'?)" },
    { "kernel k\n  nmae x\n", "m.txt:2: bad line: unknown module setting 'nmae' (did you mean 'name'?)" },
    { "kernel k\n  atr a b\n", "m.txt:2: bad line: unknown module setting 'atr' (did you mean 'attr'?)" },
    { "kernel k\n  at a b\n", "m.txt:2: bad line: unknown module setting 'at'" },
    { "modules m\n", "m.txt:1: bad line: unknown keyword 'modules' (did you mean 'module'?)" },
    { "kernel k\n  attr nodes 1-2-3\n", "m.txt:2: bad line: invalid 'nodes' range '1-2-3'" },
    { "kernel k\n  attr nodes 0: 1\n", "m.txt:2: bad line: invalid 'nodes' range ' 1'" },
    { "kernel k\nname x\n", "m.txt:2: bad line: 'name' must be indented under a module" },
    { "attr reloc y\n", "m.txt:1: bad line: 'attr' must be indented under a module" },
    { "cmdline a\ncmdline b\n", "m.txt:2: bad line: second 'cmdline'" },
    { "image-attr\n", "m.txt:1: bad line: 'image-attr' needs KEY and VALUE" },
    { std::string("module x\nbad\0line\n", 18), "m.txt:2: bad line: NUL byte" },
    { "module m\nmempgr p\nkernel k\n",
      "m.txt:3: kernel after another module of kinds 1-3 (line 2): the loader takes the first of them as the kernel" },
    { "roottask r\nkernel k\n",
      "m.txt:2: kernel after another module of kinds 1-3 (line 1): the loader takes the first of them as the kernel" },
    { "kernel k\nkernel k2\n",
      "m.txt:2: kernel after another module of kinds 1-3 (line 1): the loader takes the first of them as the kernel" },
    { many, "m.txt:129: more than 128 modules: the loader refuses them" },
  };
  for (Bad_manifest const &b : table)
    {
      // A row that is accepted is recorded as a failure without ending the loop, so one run shows
      // every wrong row.
      try
        {
          parse_manifest(b.text, "m.txt");
          ADD_FAILURE() << "accepted: " << b.text;
        }
      catch (zqimage::Error const &e)
        {
          EXPECT_EQ(std::string(e.what()), b.message) << b.text;
        }
    }
}

// The same refusals reach the user through "zqimage build", with nothing written.
class Zqimage_build_errors : public ::testing::Test
{
protected:
  Scratch s;
  // The inputs differ in what the tool does with them: k is a usable module of 100 bytes, empty
  // exists but has no bytes. Tests that expect a successful build use k alone.
  void SetUp() override
  {
    s.write("loader.efi", Fake_loader().make());
    s.write("k", pattern(100, 1));
    s.write("empty", Bytes());
  }
  // The manifest is written beside the modules, so that relative names in it resolve inside the
  // scratch folder. The outcome is returned unchecked, since callers expect success as well as
  // failure.
  Outcome build(std::string const &manifest)
  {
    s.write("sys.txt", manifest);
    return tool({ "build", "--loader", s.path("loader.efi"), "-o", s.path("out.efi"), s.path("sys.txt") });
  }
};

TEST_F(Zqimage_build_errors, MessagesNameManifestAndLine)
{
  struct
  {
    char const *manifest;
    std::string err;
  } const table[] = {
    { "kernel k\nmodule nope.bin\n",
      "zqimage: " + s.path("sys.txt") + ":2: cannot read module '" + s.path("nope.bin") + "': No such file or directory\n" },
    { "kernel k\n\n  name kern\nmodule empty x\n",
      "zqimage: " + s.path("sys.txt") + ":4: module '" + s.path("empty")
          + "' is empty: the loader stops on modules of size 0\n" },
    { "kernel .\n", "zqimage: " + s.path("sys.txt") + ":1: cannot read module '" + s.path(".") + "': not a regular file\n" },
    { "kernel k\nmodule\n", "zqimage: " + s.path("sys.txt") + ":2: bad line: 'module' needs a PATH\n" },
    { "mempgr k\nkernel k\n", "zqimage: " + s.path("sys.txt")
                                  + ":2: kernel after another module of kinds 1-3 (line 1): the loader takes the first of them as the kernel\n" },
  };
  for (auto const &t : table)
    {
      Outcome r = build(t.manifest);
      EXPECT_EQ(r.status, 1) << t.manifest;
      EXPECT_EQ(r.err, t.err);
      EXPECT_EQ(r.out, "");
      // The folder must hold exactly the inputs, which rules out both an output and a temporary
      // file left behind.
      EXPECT_EQ(s.entries(), (std::vector<std::string>{ "empty", "k", "loader.efi", "sys.txt" })) << t.manifest;
    }
}

// Exit status 1 stands for a build that failed on its files, 2 for a wrong command line, which
// also prints the usage text.
TEST_F(Zqimage_build_errors, MissingInputsAndUsage)
{
  Outcome r = tool({ "build", "--loader", s.path("loader.efi"), "-o", s.path("out.efi"), s.path("none.txt") });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "zqimage: cannot read manifest '" + s.path("none.txt") + "': No such file or directory\n");
  s.write("sys.txt", "kernel k\n");
  r = tool({ "build", "--loader", s.path("nol.efi"), "-o", s.path("out.efi"), s.path("sys.txt") });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "zqimage: cannot read loader '" + s.path("nol.efi") + "': No such file or directory\n");

  // without --loader: the board's installed loader, beside the program (none here)
  r = tool({ "build", "--board", "qemu_virt", "-o", s.path("out.efi"), s.path("sys.txt") });
  EXPECT_EQ(r.status, 1);
  // The middle of the path depends on where the program lies, so only the fixed start and end are
  // compared. The size test demands at least one byte between them and keeps the two from matching
  // overlapping text.
  std::string const head = "zqimage: no --loader given and no loader of board qemu_virt installed at /",
                    tail = "/share/zq-bootstrap/qemu_virt/bootstrap.efi\n";
  EXPECT_TRUE(r.err.size() > head.size() + tail.size() && r.err.starts_with(head) && r.err.ends_with(tail)) << r.err;
  EXPECT_FALSE(std::filesystem::exists(s.path("out.efi")));

  std::string const &usage = tool_usage;
  struct
  {
    // The names l, x, m and n belong to no files made here: a wrong command line has to be
    // reported before any file is opened. An empty board name counts as a missing one.
    std::vector<std::string> args;
    char const *why;
  } const table[] = {
    { {}, "no command" },
    { { "pack" }, "unknown command 'pack'" },
    { { "build", "--loader", "l", "m" }, "build needs -o" },
    { { "build", "--loader", "l", "-o", "x" }, "build needs a manifest" },
    { { "build", "--loader", "l", "-o", "x", "m", "n" }, "more than one manifest" },
    { { "build", "--loader" }, "--loader needs a file" },
    { { "build", "--loader", "l", "-o", "x", "--board", "", "m" }, "--board needs a name" },
    { { "build", "--loader", "l", "-o", "x", "-v", "m" }, "unknown option '-v'" },
    { { "list" }, "list needs one image" },
    { { "verify", "a", "b" }, "verify needs one image" },
  };
  for (auto const &t : table)
    {
      r = tool(t.args);
      EXPECT_EQ(r.status, 2) << t.why;
      EXPECT_EQ(r.err, std::string("zqimage: ") + t.why + "\n" + usage);
    }
}

TEST_F(Zqimage_build_errors, BoardOptionNamesTheImage)
{
  s.write("sys.txt", "kernel k\n");
  Outcome r = tool({ "build", "--board", "zcu102", "--loader", s.path("loader.efi"), "-o", s.path("out.efi"),
                     s.path("sys.txt") });
  ASSERT_EQ(r.status, 0) << r.err;
  Bytes img = s.read("out.efi");
  // The attribute list opens the payload at 0x3000. The two bytes before each key are the lengths
  // of key and value: 6 and 6 for zqi:PT with zcu102, 8 and 1 for zqi:uefi with y. The text makes
  // 31 bytes, and the 32nd is the literal's closing NUL.
  EXPECT_EQ(bytes_at(img, 0x3000, 32), std::string("ATTR\x80\x06\x06zqi:PTzcu102\x80\x08\x01zqi:uefiy", 32));
}

// The output appears whole or not at all; a failed build leaves an older output as it was.
// (A full file system, a file-size limit and a killed writer: Zqimage_output_is_atomic in
// files_test.cc.)
TEST_F(Zqimage_build_errors, OutputIsAtomic)
{
  s.write("out.efi", "old image");
  // The kernel is readable and the second module is refused, so the build fails with an older
  // output in place.
  Outcome r = build("kernel k\nmodule empty\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(s.read("out.efi"), Bytes({ 'o', 'l', 'd', ' ', 'i', 'm', 'a', 'g', 'e' }));

  // The mode of a new file depends on the process's umask, so it is fixed for this build and
  // restored at once, before an assertion can leave the test. With 022, 0666 becomes the 0644
  // checked below.
  mode_t old_mask = umask(022);
  r = build("kernel k\n");
  umask(old_mask);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(s.entries(), (std::vector<std::string>{ "empty", "k", "loader.efi", "out.efi", "sys.txt" }))
      << "no temporary file is left";
  // The kernel's 100 bytes start at 0x4000 and end at 0x4064; padding to the file alignment of
  // 0x200 gives 0x4200.
  EXPECT_EQ(s.read("out.efi").size(), 0x4200u);
  EXPECT_EQ(std::filesystem::status(s.path("out.efi")).permissions() & std::filesystem::perms::all,
            std::filesystem::perms(0644));

  // A folder that does not exist: nothing to write into, nothing left.
  r = tool({ "build", "--loader", s.path("loader.efi"), "-o", s.path("no/out.efi"), s.path("sys.txt") });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "zqimage: cannot write '" + s.path("no/out.efi") + "': No such file or directory\n");
}

}
