// zqimage list --json, list's status on a BAD digest, a loader without payload, and extract
// (one module; all of them with a manifest that rebuilds the image byte for byte, all or
// nothing; outputs that would overwrite an input). The
// expected values come from the sample system's inputs and its hand-worked layout (support.h).
#include <chrono>
#include <csignal>
#include <functional>
#include <thread>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "support.h"

using namespace zqimage_test;
using nlohmann::json;

namespace {

// Runs the zqimage tool on a small sample image and compares exit status, stdout, stderr and the
// files left behind with fixed expectations. SetUp builds the image anew for each test, since
// gtest makes a new fixture object per test, so a test may change `img` freely. Damaged or special
// images go into the scratch folder under names of their own, next to out.efi. The round-trip
// tests feed the manifest that extract writes back into build and compare whole images, which also
// catches losses that no single check looks for.
class Zqimage_extract : public ::testing::Test, public Sample_system
{
protected:
  Scratch s;
  // The bytes of out.efi as built. Tests patch them at fixed offsets of the sample layout, so a
  // change of that layout must be followed in those offsets too.
  Bytes img;

  void SetUp() override { img = build(s); }
  std::string image() const { return s.path("out.efi"); }
};

// Without --check no module data are read: no computed digest, the state "-".
TEST_F(Zqimage_extract, ListJson)
{
  // Both runs go through the same expectations; only md5_computed and digest may differ between
  // them.
  for (bool check : { false, true })
  {
  SCOPED_TRACE(check ? "--check" : "no --check");
  Outcome r = check ? tool({ "list", "--json", "--check", image() }) : tool({ "list", "--json", image() });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  json const j = json::parse(r.out);
  EXPECT_EQ(j["schema"], "zqimage-list/1");
  EXPECT_EQ(j["image"], image());
  // The last module starts at 0xd000 and has 43 bytes, so its data end at 0xd02b; the file goes on
  // to 0xd200, the next multiple of 0x200.
  EXPECT_EQ(j["file_size"], 0xd200);
  EXPECT_EQ(j["signed"], false);
  EXPECT_EQ(j["signer"], nullptr);
  EXPECT_EQ(j["payload"], true);
  EXPECT_EQ(j["loader_command_line"], "boot -x");
  // JSON arrays compare element by element, so the order of the attributes is checked too, while
  // the order of the keys inside each object is not.
  EXPECT_EQ(j["image_attributes"], json::parse(R"([{"key":"zqi:PT","value":"zynqmp"},{"key":"zqi:uefi","value":"y"},
                                                   {"key":"k","value":"v"}])"));
  EXPECT_EQ(j["module_count"], 4);
  EXPECT_EQ(j["faults"], json::array());
  struct
  {
    char const *kind;
    unsigned kind_number;
    char const *name, *cmdline;
    json attrs;
    // Each offset here is a multiple of 0x1000. The kernel has 24720 (0x6090) bytes, so from
    // 0x4000 it ends at 0xa090, and the next module begins at 0xb000.
    uint64_t offset;
    // A reference to the sample's own bytes: the expected size and both digests are worked out
    // from it below instead of being written down twice.
    Bytes const &data;
  } const want[] = {
    { "kernel", 1, "k.bin", "k.bin -a", json::parse(R"([{"key":"nodes","value":"0-1"}])"), 0x4000, kernel },
    { "mempgr", 2, "p.bin", "p.bin", json::array(), 0xb000, pager },
    { "roottask", 3, "root", "root x y", json::array(), 0xc000, root },
    { "module", 0, "f.txt", "f.txt", json::array(), 0xd000, file },
  };
  // Stops the test before the loop: indexing a const json array past its end is undefined
  // behaviour, not an exception.
  ASSERT_EQ(j["modules"].size(), 4u);
  for (unsigned i = 0; i < 4; ++i)
    {
      json const &m = j["modules"][i];
      EXPECT_EQ(m["index"], i);
      EXPECT_EQ(m["kind"], want[i].kind);
      EXPECT_EQ(m["kind_number"], want[i].kind_number);
      EXPECT_EQ(m["name"], want[i].name);
      EXPECT_EQ(m["command_line"], want[i].cmdline);
      EXPECT_EQ(m["attributes"], want[i].attrs);
      EXPECT_EQ(m["offset"], want[i].offset);
      EXPECT_EQ(m["size"], want[i].data.size());
      EXPECT_EQ(m["md5_stored"], md5(want[i].data));
      // Without --check the value is null, but the key itself must still be there, as the list of
      // keys below demands.
      EXPECT_EQ(m["md5_computed"], check ? json(md5(want[i].data)) : json(nullptr));
      EXPECT_EQ(m["digest"], check ? "ok" : "-");
      // the documented order of the keys
      std::vector<std::string> keys;
      // nlohmann::json keeps its keys sorted, so `j` has lost the order of the output;
      // ordered_json keeps it. The element is copied out, because the parsed document is a
      // temporary that is gone after this statement.
      nlohmann::ordered_json const in_order = nlohmann::ordered_json::parse(r.out)["modules"][i];
      for (auto it = in_order.begin(); it != in_order.end(); ++it)
        keys.push_back(it.key());
      EXPECT_EQ(keys, (std::vector<std::string>{ "index", "kind", "kind_number", "name", "command_line", "attributes",
                                                 "offset", "size", "md5_stored", "md5_computed", "digest" }));
    }
  }
}

// A changed data byte: with --check the row says BAD and list exits with 1, naming the
// count; without, the data are not read: "-" and status 0.
TEST_F(Zqimage_extract, ListFailsOnABadDigest)
{
  // The roottask's data are this single byte, so the patch hits one module and leaves its stored
  // digest and the other modules alone.
  img[0xc000] = 'b';
  s.write("bad.efi", img);
  Outcome r = tool({ "list", s.path("bad.efi") });
  EXPECT_EQ(r.status, 0);
  // The newlines at both ends make the match a whole row: index, kind, size 1, digest state, name
  // and quoted command line.
  EXPECT_NE(r.out.find("\n  2 roottask          1 -    root \"root x y\"\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "");
  r = tool({ "list", "--check", s.path("bad.efi") });
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("\n  2 roottask          1 BAD  root \"root x y\"\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "zqimage: " + s.path("bad.efi") + ": 1 module whose data do not match the stored digest (BAD)\n");
  // The JSON output must stay complete and parseable although the exit status reports the failure;
  // the stored digest is still that of the old byte, the computed one that of 'b'.
  r = tool({ "list", "--json", "--check", s.path("bad.efi") });
  EXPECT_EQ(r.status, 1);
  json const j = json::parse(r.out);
  EXPECT_EQ(j["modules"][2]["digest"], "BAD");
  EXPECT_EQ(j["modules"][2]["md5_stored"], md5(root));
  EXPECT_EQ(j["modules"][2]["md5_computed"], md5(Bytes{ 'b' }));
}

// The loader as its build made it: list and verify say so, nothing about a command line "MZ".
TEST_F(Zqimage_extract, LoaderWithoutPayload)
{
  // The same untouched loader gets three verdicts: list takes it as a valid answer (status 0),
  // while verify counts a fault and extract has nothing to do (both status 1).
  std::string const L = s.path("loader.efi");
  Outcome r = tool({ "list", L });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, L + ": a loader without payload (its image info block was never filled): no loader command line, "
                       "no image attributes, no modules\n");
  EXPECT_EQ(r.err, "");
  r = tool({ "verify", L });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, L + ": a loader without payload: its image info block was never filled (zqimage build fills it)\n"
                   + L + ": 1 fault\n");
  r = tool({ "list", "--json", L });
  EXPECT_EQ(r.status, 0);
  json const j = json::parse(r.out);
  EXPECT_EQ(j["payload"], false);
  // Null rather than an empty string, so a reader can tell a command line that does not exist from
  // one that is empty.
  EXPECT_EQ(j["loader_command_line"], nullptr);
  EXPECT_EQ(j["modules"], json::array());
  r = tool({ "extract", L, "--all", "-o", s.path("x") });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "zqimage: " + L + ": a loader without payload: no modules to extract\n");
}

// Takes modules out by index and by name, then goes through the refusals, and last tries a module
// with a damaged byte. Each refusal must also leave the output file uncreated.
TEST_F(Zqimage_extract, OneModule)
{
  struct
  {
    // A number is an index, any other word a name: "0" finds k.bin, and "root" finds module 2 by
    // its name, not by its kind, roottask.
    char const *which;
    Bytes const &data;
    char const *said;
  } const table[] = {
    { "0", kernel, ": module 0 'k.bin', 24720 bytes\n" },
    { "root", root, ": module 2 'root', 1 bytes\n" },
    { "f.txt", file, ": module 3 'f.txt', 43 bytes\n" },
  };
  for (auto const &t : table)
    {
      // All rounds write to the same m.out, with 24720 bytes, then 1, then 43. Bytes left over
      // from a longer earlier output would make the comparison fail.
      Outcome r = tool({ "extract", image(), t.which, "-o", s.path("m.out") });
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.out, s.path("m.out") + t.said);
      EXPECT_EQ(s.read("m.out"), t.data) << t.which;
    }
  struct
  {
    std::vector<std::string> args;
    // 1 means the image has no such module, 2 that the command line itself is wrong. "kernel"
    // gives 1 because it is a kind, and no module has that name.
    int status;
    std::string err;
  } const faults[] = {
    { { "extract", image(), "4", "-o", s.path("n") }, 1, "zqimage: no module 4 (the image has 4)\n" },
    { { "extract", image(), "kernel", "-o", s.path("n") }, 1, "zqimage: no module named 'kernel'\n" },
    { { "extract", image(), "0" }, 2, "zqimage: extract needs -o FILE\n" },
    { { "extract", image(), "-o", s.path("n") }, 2, "zqimage: extract needs a module (INDEX, NAME, --index N or --name NAME) or --all\n" },
    { { "extract", image(), "0", "--all", "-o", s.path("n") }, 2, "zqimage: extract --all takes no module\n" },
    { { "extract", image(), "0", "1", "-o", s.path("n") }, 2, "zqimage: extract takes an image and one module\n" },
  };
  for (auto const &f : faults)
    {
      Outcome r = tool(f.args);
      EXPECT_EQ(r.status, f.status) << f.err;
      // Only the first line is compared, so more text may follow the message. With no newline at
      // all, find gives npos, npos + 1 wraps to 0, and the empty string fails against the expected
      // text.
      EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), f.err);
      EXPECT_FALSE(std::filesystem::exists(s.path("n")));
    }
  // data that do not match the stored digest are not taken out
  img[0xc000] = 'b';
  s.write("bad.efi", img);
  Outcome r = tool({ "extract", s.path("bad.efi"), "2", "-o", s.path("n") });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "zqimage: module 2 'root': its data do not match the stored digest (BAD)\n");
  EXPECT_FALSE(std::filesystem::exists(s.path("n")));
}

// extract --all, then build from its manifest with the same loader: the same image, byte for
// byte; also with names that are no plain file names or occur twice.
TEST_F(Zqimage_extract, AllRebuildsTheSameImage)
{
  Outcome r = tool({ "extract", "--all", image(), "-o", s.path("x") });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, s.path("x/manifest.txt") + ": 4 modules\n");
  EXPECT_EQ(s.read("x/k.bin"), kernel);
  EXPECT_EQ(s.read("x/p.bin"), pager);
  EXPECT_EQ(s.read("x/root"), root);
  EXPECT_EQ(s.read("x/f.txt"), file);
  // The lambda reads the file once, so that begin and end belong to the same buffer.
  std::string const manifest = [&] { Bytes m = s.read("x/manifest.txt"); return std::string(m.begin(), m.end()); }();
  // The two zqi: attributes of the image do not become image-attr lines; the board shows up only
  // in the comment, and the rebuilt image must have both again. No name lines are needed here,
  // because each file bears its module's name.
  EXPECT_EQ(manifest, "# The modules of an image, taken out by zqimage extract --all. The same image again:\n"
                      "#   zqimage build --loader LOADER.efi -o IMAGE.efi manifest.txt\n"
                      "# with the loader the image was built with (board zynqmp).\n"
                      "cmdline boot -x\n"
                      "image-attr k v\n"
                      "kernel k.bin -a\n"
                      "  attr nodes 0-1\n"
                      "mempgr p.bin\n"
                      "roottask root x y\n"
                      "module f.txt\n");
  r = tool({ "build", "-q", "--loader", s.path("loader.efi"), "-o", s.path("again.efi"), s.path("x/manifest.txt") });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(s.read("again.efi"), img);

  // names that cannot be file names, or are not unique: module-INDEX.bin and a name line
  s.write("m2.txt", "cmdline boot  two  blanks\n"
                    "kernel mods/k.bin a   b\n"
                    "  name a/b\n"
                    "module f.txt\n  name manifest.txt\n"
                    "module f.txt\n  name twice\n  attr empty\n"
                    "module r.bin\n  name twice\n");
  r = tool({ "build", "-q", "--loader", s.path("loader.efi"), "-o", s.path("two.efi"), s.path("m2.txt") });
  ASSERT_EQ(r.status, 0) << r.err;
  r = tool({ "extract", "--all", s.path("two.efi"), "-o", s.path("y") });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(s.read("y/module-0.bin"), kernel);
  // Module 3 was built from r.bin, whose content is the one byte of `root`; a mix-up with the
  // other module named "twice", built from f.txt, would show here.
  EXPECT_EQ(s.read("y/module-3.bin"), root);
  r = tool({ "build", "-q", "--loader", s.path("loader.efi"), "-o", s.path("two-again.efi"), s.path("y/manifest.txt") });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(s.read("two-again.efi"), s.read("two.efi"));
}

// What a manifest cannot say is refused, and nothing is written.
TEST_F(Zqimage_extract, AllRefusesWhatAManifestCannotSay)
{
  struct
  {
    char const *what;
    // Patches one byte of the sample image: 0x31fe is the first letter of module 0's command line,
    // 0x3060 + 0x20 its kind, and 0xd000 the first data byte of f.txt. With 'K' for 'k' the
    // command line no longer begins with the name k.bin, as case counts.
    std::function<void(Bytes &)> change;
    std::string err;
  } const table[] = {
    { "a command line that does not start with the name", [](Bytes &b) { b[0x31fe] = 'K'; },
      "zqimage: module 0 'k.bin': its command line 'K.bin -a' does not start with its name, as a manifest's does\n" },
    { "a kind without keyword", [](Bytes &b) { b[0x3060 + 0x20] = 5; },
      "zqimage: module 0 'k.bin': kind 5 has no manifest keyword\n" },
    { "a changed data byte", [](Bytes &b) { b[0xd000] = 't'; },
      "zqimage: module 3 'f.txt': its data do not match the stored digest (BAD)\n" },
  };
  for (auto const &t : table)
    {
      // A fresh copy per case, so that the faults do not add up and each message comes from its
      // own change.
      Bytes b = img;
      t.change(b);
      s.write("bad.efi", b);
      Outcome r = tool({ "extract", "--all", s.path("bad.efi"), "-o", s.path("z") });
      EXPECT_EQ(r.status, 1) << t.what;
      EXPECT_EQ(r.err, t.err) << t.what;
      // Not even the folder may appear. The next round relies on that too, as it uses the same
      // path.
      EXPECT_FALSE(std::filesystem::exists(s.path("z"))) << t.what;
    }
}


// File names that collide (a name that is another module's module-INDEX.bin, names that differ
// only in case), names longer than a folder takes: every module gets a file of its own, and the
// manifest rebuilds the image byte for byte.
TEST_F(Zqimage_extract, AllGivesEveryModuleAFileOfItsOwn)
{
  // Longer than the 255 bytes that common Linux file systems take for one file name.
  std::string const long_name(300, 'L');
  struct
  {
    char const *what;
    // In the chain each fallback pushes the next module out of its name. Module 2 (a/b) must
    // become module-2.bin, which module 1 wanted; module 1 then falls back to module-1.bin, which
    // module 0 wanted; so module 0 ends as module-0.bin. Looking at each module only once, in
    // order, would miss this.
    std::string manifest;
    // Without manifest.txt, which is added below. In the case-only row K.bin and k.bin both give
    // way, and MANIFEST.TXT does so because it matches the manifest's own name when case is
    // ignored.
    std::vector<std::string> files;  // in directory order
  } const table[] = {
    { "a name that is another module's fallback",
      "kernel mods/k.bin\nmodule f.txt\n  name module-4.bin\nmodule r.bin\nmodule f.txt\n  name a/b\n"
      "module mods/p.bin\n  name x=y\n",
      { "k.bin", "module-1.bin", "r.bin", "module-3.bin", "module-4.bin" } },
    { "a chain of them",
      "kernel mods/k.bin\n  name module-1.bin\nmodule f.txt\n  name module-2.bin\nmodule r.bin\n  name a/b\n",
      { "module-0.bin", "module-1.bin", "module-2.bin" } },
    { "names that differ in case only",
      "kernel mods/k.bin\n  name K.bin\nmodule f.txt\n  name k.bin\nmodule r.bin\n  name MANIFEST.TXT\n",
      { "module-0.bin", "module-1.bin", "module-2.bin" } },
    { "a name longer than a file name",
      "kernel mods/k.bin\n  name " + long_name + "\nmodule f.txt\n",
      { "module-0.bin", "f.txt" } },
  };
  for (auto const &t : table)
    {
      SCOPED_TRACE(t.what);
      // Files of the previous case would otherwise turn up in the listing below.
      std::filesystem::remove_all(s.path("y"));
      s.write("m2.txt", t.manifest);
      Outcome r = tool({ "build", "-q", "--loader", s.path("loader.efi"), "-o", s.path("two.efi"), s.path("m2.txt") });
      ASSERT_EQ(r.status, 0) << r.err;
      r = tool({ "extract", "--all", s.path("two.efi"), "-o", s.path("y") });
      EXPECT_EQ(r.status, 0) << r.err;
      // Goes on with the next case instead of ending the test, so one failed extraction does not
      // hide the others.
      if (r.status)
        continue;
      std::vector<std::string> want = t.files;
      want.push_back("manifest.txt");
      std::sort(want.begin(), want.end());
      std::vector<std::string> got;
      for (auto const &e : std::filesystem::directory_iterator(s.path("y")))
        got.push_back(e.path().filename().string());
      // directory_iterator promises no order, so both lists are sorted before they are compared.
      std::sort(got.begin(), got.end());
      EXPECT_EQ(got, want);
      r = tool({ "build", "-q", "--loader", s.path("loader.efi"), "-o", s.path("two-again.efi"), s.path("y/manifest.txt") });
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(s.read("two-again.efi"), s.read("two.efi"));
    }
}

// A name taken by a folder (or anything but a regular file) in DIR is refused before anything
// is written; a write that fails half-way leaves nothing: no files, no manifest, and a folder
// the tool made is gone; older files in DIR stay as they were.
TEST_F(Zqimage_extract, AllWritesAllOrNothing)
{
  // z exists before the tool runs and so must survive with this file in it; "new", used further
  // down, is a folder the tool has to make itself.
  s.write("z/old", "older file");
  struct
  {
    char const *name;
    // Puts something that is no regular file where extract would write. The link leads to z/old, a
    // regular file, so a check that followed links would let it pass. Opening a FIFO for writing
    // normally blocks until there is a reader, so a tool that simply opened it would hang.
    std::function<void(std::string const &)> make;
    char const *err;
  } const refused[] = {
    { "p.bin", [](std::string const &p) { std::filesystem::create_directory(p); }, "a folder" },
    { "f.txt", [](std::string const &p) { ::symlink("old", p.c_str()); }, "a symbolic link" },
    { "manifest.txt", [](std::string const &p) { ::mkfifo(p.c_str(), 0644); }, "a file that is not a regular one" },
  };
  for (auto const &t : refused)
    {
      SCOPED_TRACE(t.name);
      std::string const taken = s.path("z/") + t.name;
      t.make(taken);
      Outcome r = tool({ "extract", "--all", image(), "-o", s.path("z") });
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, "zqimage: cannot write '" + taken + "': " + t.err + " has its name (nothing written)\n");
      // Removes the link itself, not its target. After that only "old" may be left: a k.bin here
      // would mean that writing began before all the names were checked.
      std::filesystem::remove(taken);
      std::vector<std::string> left;
      for (auto const &e : std::filesystem::directory_iterator(s.path("z")))
        left.push_back(e.path().filename().string());
      EXPECT_EQ(left, (std::vector<std::string>{ "old" }));
    }

  // the kernel (24720 bytes) is written last here; under a file-size limit of 8 KiB it fails
  s.write("m3.txt", "kernel f.txt\n  name small\nmodule r.bin\nmodule mods/k.bin\n");
  Outcome r = tool({ "build", "-q", "--loader", s.path("loader.efi"), "-o", s.path("three.efi"), s.path("m3.txt") });
  ASSERT_EQ(r.status, 0) << r.err;
  for (std::string const dir : { "z", "new" })
    {
      SCOPED_TRACE(dir);
      // Empties the stdio buffers before the fork; otherwise the child would hold a copy of the
      // pending output and could print it a second time.
      fflush(nullptr);
      // The limit is set in a child because it holds for the whole process, and a lowered hard
      // limit cannot be raised again without privileges.
      pid_t pid = ::fork();
      if (pid == 0)
        {
          // Soft and hard limit, 8192 bytes each. Crossing it raises SIGXFSZ, which by default
          // kills the process; the write fails with EFBIG only if that signal is ignored, blocked
          // or handled.
          rlimit l{ 8 << 10, 8 << 10 };
          ::setrlimit(RLIMIT_FSIZE, &l);
          Outcome r = tool({ "extract", "--all", s.path("three.efi"), "-o", s.path(dir) });
          // The child's memory is lost to the parent, so the message travels in a file. The
          // temporary stream is closed at the end of this statement, which matters because _exit
          // flushes nothing.
          std::ofstream(s.path("err")) << r.err;
          ::_exit(r.status);
        }
      int st = 0;
      ::waitpid(pid, &st, 0);
      // Tells a reported error from a death by SIGXFSZ, in which case there would be no exit
      // status to look at.
      ASSERT_TRUE(WIFEXITED(st));
      EXPECT_EQ(WEXITSTATUS(st), 1);
      Bytes const err = s.read("err");
      // The message names the final path in the folder given with -o, whatever place the bytes
      // were being written to.
      EXPECT_EQ(std::string(err.begin(), err.end()), "zqimage: cannot write '" + s.path(dir) + "/k.bin': File too large\n");
    }
  // Checked after both rounds. The listing includes names that begin with a dot, so a leftover
  // work folder would be seen as well.
  std::vector<std::string> left;
  for (auto const &e : std::filesystem::directory_iterator(s.path("z")))
    left.push_back(e.path().filename().string());
  EXPECT_EQ(left, (std::vector<std::string>{ "old" }));
  EXPECT_EQ(s.read("z/old"), Bytes({ 'o', 'l', 'd', 'e', 'r', ' ', 'f', 'i', 'l', 'e' }));
  EXPECT_FALSE(std::filesystem::exists(s.path("new")));
}

// No output overwrites an input, compared as files (a hard or symbolic link counts): the image
// of extract and check, check's memory map, sign's key and certificate; nothing is written.
TEST_F(Zqimage_extract, OutputsNeverOverwriteAnInput)
{
  std::string const key = ZQ_SECURE_BOOT_KEY, cert = ZQ_SECURE_BOOT_CERT;
  // The sign and build rows aim their output at the key and the certificate, so they work on
  // copies in the scratch folder.
  std::filesystem::copy_file(key, s.path("key.pem"));
  std::filesystem::copy_file(cert, s.path("cert.pem"));
  ::link(image().c_str(), s.path("hard.efi").c_str());
  ::symlink("out.efi", s.path("soft.efi").c_str());
  s.write("map.txt", "a memory map\n");
  // extract --all into the image's own folder: one of the files would be the image
  s.write("m4.txt", "kernel mods/k.bin\nmodule f.txt\n  name self.efi\n");
  ASSERT_EQ(tool({ "build", "-q", "--loader", s.path("loader.efi"), "-o", s.path("self.efi"), s.path("m4.txt") }).status, 0);
  s.write("m5.txt", "kernel mods/k.bin\n");
  // Here the image itself bears the name manifest.txt, so the clash is with the manifest that
  // extract --all writes, not with a module's file.
  ASSERT_EQ(tool({ "build", "-q", "--loader", s.path("loader.efi"), "-o", s.path("mods/manifest.txt"), s.path("m5.txt") }).status, 0);
  // Kept from before the runs, so that each case can show that these inputs still have their old
  // bytes.
  Bytes const self = s.read("self.efi"), in_mods = s.read("mods/manifest.txt"), k_pem = s.read("key.pem");
  struct
  {
    std::vector<std::string> args;
    // The text between "zqimage: " and the final newline, both added in the loop. It names the
    // output as it was given, then the input it would hit, then the option to change.
    std::string err;
  } const table[] = {
    { { "extract", image(), "0", "-o", image() }, "output '" + image() + "' is the image '" + image() + "': give another -o" },
    { { "extract", image(), "0", "-o", s.path("hard.efi") }, "output '" + s.path("hard.efi") + "' is the image '" + image() + "': give another -o" },
    { { "extract", image(), "0", "-o", s.path("soft.efi") }, "output '" + s.path("soft.efi") + "' is the image '" + image() + "': give another -o" },
    { { "extract", "--all", s.path("self.efi"), "-o", s.dir() },
      "output '" + s.path("self.efi") + "' is the image '" + s.path("self.efi") + "': give another -o" },
    { { "extract", "--all", s.path("mods/manifest.txt"), "-o", s.path("mods") },
      "output '" + s.path("mods/manifest.txt") + "' is the image '" + s.path("mods/manifest.txt") + "': give another -o" },
    { { "check", "--json", image(), image() }, "output '" + image() + "' is the image '" + image() + "': give another --json" },
    { { "check", "--svg", s.path("hard.efi"), image() }, "output '" + s.path("hard.efi") + "' is the image '" + image() + "': give another --svg" },
    { { "check", "--memory-map", s.path("map.txt"), "--svg", s.path("map.txt"), image() },
      "output '" + s.path("map.txt") + "' is the memory map '" + s.path("map.txt") + "': give another --svg" },
    { { "check", "--json", s.path("two.json"), "--svg", s.path("two.json"), image() },
      "--json and --svg name one file '" + s.path("two.json") + "': give two" },
    { { "sign", "--key", s.path("key.pem"), "--cert", s.path("cert.pem"), "-o", s.path("key.pem"), image() },
      image() + ": output '" + s.path("key.pem") + "' is the key '" + s.path("key.pem") + "': give another -o" },
    { { "build", "--loader", s.path("loader.efi"), "--sign-key", s.path("key.pem"), "--sign-cert", s.path("cert.pem"),
        "-o", s.path("cert.pem"), s.path("m5.txt") },
      "output '" + s.path("cert.pem") + "' is the certificate '" + s.path("cert.pem") + "': give another -o" },
  };
  for (auto const &t : table)
    {
      SCOPED_TRACE(t.args[0] + " " + t.args[1] + " " + t.args[2]);
      Outcome r = tool(t.args);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, "zqimage: " + t.err + "\n");
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(s.read("out.efi"), img);
      EXPECT_EQ(s.read("self.efi"), self);
      EXPECT_EQ(s.read("mods/manifest.txt"), in_mods);
      EXPECT_EQ(s.read("key.pem"), k_pem);
      // Looked at separately, because a tool that renames a finished file into place would replace
      // the link and leave out.efi intact, which the comparison of bytes cannot see.
      EXPECT_TRUE(std::filesystem::is_symlink(s.path("soft.efi")));
      EXPECT_FALSE(std::filesystem::exists(s.path("two.json")));
    }
}


// A word of digits names a module by its index; a module whose name is all digits is taken out
// with --name, and the message for a number that is no index but a name says so.
TEST_F(Zqimage_extract, NamesOfDigits)
{
  // Names and indices cross on purpose: module 0 is named 7 and module 1 is named 0. So "0" gives
  // the kernel's data, "--name 0" those of f.txt, and "7" is past the end but exists as a name,
  // which earns the hint.
  s.write("d.txt", "kernel mods/k.bin\n  name 7\nmodule f.txt\n  name 0\nmodule r.bin\n");
  ASSERT_EQ(tool({ "build", "-q", "--loader", s.path("loader.efi"), "-o", s.path("d.efi"), s.path("d.txt") }).status, 0);
  struct
  {
    std::vector<std::string> which;
    Bytes const *data;   // nullptr: refused with `err` (status 1, or 2 for wrong usage)
    int status;
    std::string err;
  } const table[] = {
    { { "7" }, nullptr, 1, "zqimage: no module 7 (the image has 3); a number is an index: for the module named '7' give --name 7\n" },
    { { "9" }, nullptr, 1, "zqimage: no module 9 (the image has 3)\n" },
    { { "--name", "7" }, &kernel, 0, "" },
    { { "0" }, &kernel, 0, "" },
    { { "--name", "0" }, &file, 0, "" },
    { { "--name=r.bin" }, &root, 0, "" },
    { { "--index", "2" }, &root, 0, "" },
    { { "--index", "7" }, nullptr, 1, "zqimage: no module 7 (the image has 3)\n" },
    { { "--name", "9" }, nullptr, 1, "zqimage: no module named '9'\n" },
    { { "--index", "r.bin" }, nullptr, 2, "zqimage: --index takes a number, not 'r.bin'\n" },
    { { "--index", "1", "--name", "0" }, nullptr, 2, "zqimage: extract takes one module (INDEX, NAME, --index N or --name NAME)\n" },
    { { "0", "--name", "0" }, nullptr, 2, "zqimage: extract takes one module (INDEX, NAME, --index N or --name NAME)\n" },
    { { "--all", "--name", "0" }, nullptr, 2, "zqimage: extract --all takes no module\n" },
  };
  for (auto const &t : table)
    {
      SCOPED_TRACE(t.which[0] + (t.which.size() > 1 ? " " + t.which[1] : ""));
      // A successful case leaves n behind, which would make the next refusal look as if it had
      // written something.
      std::filesystem::remove(s.path("n"));
      std::vector<std::string> args = { "extract", s.path("d.efi"), "-q", "-o", s.path("n") };
      args.insert(args.end(), t.which.begin(), t.which.end());
      Outcome r = tool(args);
      EXPECT_EQ(r.status, t.status);
      // A usage error (status 2) may print more after its first line, so only that line is
      // compared; other messages must match in full, which also proves that "--index 7" gets no
      // hint about names.
      EXPECT_EQ(r.err.substr(0, t.status == 2 ? r.err.find('\n') + 1 : std::string::npos), t.err);
      if (t.data)
        EXPECT_EQ(s.read("n"), *t.data);
      else
        EXPECT_FALSE(std::filesystem::exists(s.path("n")));
    }
}


// The tool ended by SIGTERM or SIGINT while extract --all writes (a module of 128 MiB): the
// files written so far are removed, and the folder too when the tool made it.
TEST_F(Zqimage_extract, AllLeavesNothingWhenKilled)
{
  int const fd = ::open(s.path("big").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  // Extends the empty file to 128 MiB without writing any data; the gap reads as zeros.
  ASSERT_EQ(::ftruncate(fd, off_t(128) << 20), 0);
  ::close(fd);
  s.write("mb.txt", "kernel mods/k.bin\nmodule big\n");
  ASSERT_EQ(tool({ "build", "-q", "--no-check", "--loader", s.path("loader.efi"), "-o", s.path("big.efi"), s.path("mb.txt") }).status, 0);
  s.write("z/old", "older file");
  // whether a file of the work folder in `dir` has bytes
  auto writing = [&](std::string const &dir) {
    // With an error_code a folder that is not there yet ("new") gives an empty loop instead of an
    // exception. A file that vanishes between listing and file_size gives the largest possible
    // number, which is above 0, hence the extra test of ec.
    std::error_code ec;
    // The tool collects its files in a folder whose name begins with ".zqimage." inside the
    // target. Bytes in there mean that the signal will arrive in the middle of the work.
    for (auto const &e : std::filesystem::directory_iterator(s.path(dir), ec))
      if (e.path().filename().string().rfind(".zqimage.", 0) == 0)
        for (auto const &f : std::filesystem::directory_iterator(e.path(), ec))
          if (std::filesystem::file_size(f.path(), ec) > 0 && !ec)
            return true;
    return false;
  };
  for (int sig : { SIGTERM, SIGINT })
    for (std::string const dir : { "z", "new" })
      {
        SCOPED_TRACE(std::to_string(sig) + " " + dir);
        fflush(nullptr);
        pid_t const pid = ::fork();
        if (pid == 0)
          ::_exit(tool({ "extract", "--all", s.path("big.efi"), "-o", s.path(dir) }).status);
        // Bounds the wait if the tool never starts to write. The signal is sent even then, and the
        // checks below decide. A child that has already ended keeps its pid until waitpid, so kill
        // cannot hit another process.
        auto const until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // Polls without sleeping, since a pause could outlast the short time in which the files
        // are being written.
        while (!writing(dir) && std::chrono::steady_clock::now() < until)
          std::this_thread::yield();
        ::kill(pid, sig);
        int st = 0;
        ::waitpid(pid, &st, 0);
        // The tool has to clean up and still die of the signal, so that its caller sees why it
        // ended; catching the signal and leaving with an ordinary exit status fails here.
        ASSERT_TRUE(WIFSIGNALED(st)) << "the tool ended before it was killed, status " << st;
        EXPECT_EQ(WTERMSIG(st), sig);
        // waitpid has returned, so the tool's cleanup is over and the listing cannot race with it.
        std::vector<std::string> left;
        for (auto const &e : std::filesystem::directory_iterator(s.path("z")))
          left.push_back(e.path().filename().string());
        EXPECT_EQ(left, (std::vector<std::string>{ "old" }));
        EXPECT_FALSE(std::filesystem::exists(s.path("new")));
      }
}

}
