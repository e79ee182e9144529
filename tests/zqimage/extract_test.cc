// zqimage list --json, list's status on a BAD digest, a loader without payload, and extract
// (one module; all of them with a manifest that rebuilds the image byte for byte). The
// expected values come from the sample system's inputs and its hand-worked layout (support.h).
#include <functional>

#include <nlohmann/json.hpp>

#include "support.h"

using namespace zqimage_test;
using nlohmann::json;

namespace {

// Runs the tool's list, verify, extract and build commands on a small sample image and compares
// exit status, printed text and written files with literal expectations. Before each test SetUp
// builds the image into a scratch folder, which then also holds the loader and the module input
// files. The same image is kept twice: on disk, reached through image(), and as bytes in img.
// Tests that need a damaged image change bytes in memory and write them under another name, so
// out.efi stays intact. The extract tests close the circle by feeding the extracted manifest back
// to build.
class Zqimage_extract : public ::testing::Test, public Sample_system
{
protected:
  Scratch s;
  // Tests may change these bytes freely: googletest makes a new fixture object for each test, so a
  // change never reaches the next one.
  Bytes img;

  void SetUp() override { img = build(s); }
  std::string image() const { return s.path("out.efi"); }
};

TEST_F(Zqimage_extract, ListJson)
{
  Outcome r = tool({ "list", "--json", image() });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  json const j = json::parse(r.out);
  EXPECT_EQ(j["schema"], "zqimage-list/1");
  EXPECT_EQ(j["image"], image());
  // The last module starts at 0xd000 and has 43 bytes, so it ends at 0xd02b; padding up to a
  // multiple of 0x200 gives 0xd200.
  EXPECT_EQ(j["file_size"], 0xd200);
  EXPECT_EQ(j["signed"], false);
  EXPECT_EQ(j["signer"], nullptr);
  EXPECT_EQ(j["payload"], true);
  EXPECT_EQ(j["loader_command_line"], "boot -x");
  // Only k=v also appears in the manifest that extract --all writes; the two zqi: entries come
  // from building with this loader and stand ahead of it.
  EXPECT_EQ(j["image_attributes"], json::parse(R"([{"key":"zqi:PT","value":"zynqmp"},{"key":"zqi:uefi","value":"y"},
                                                   {"key":"k","value":"v"}])"));
  EXPECT_EQ(j["module_count"], 4);
  EXPECT_EQ(j["faults"], json::array());
  // Offsets are positions in the file, each on a 0x1000 boundary: the kernel's 24720 (0x6090)
  // bytes end at 0xa090, so the next module starts at 0xb000. The data members refer to the
  // fixture's inputs and copy nothing.
  struct
  {
    char const *kind;
    unsigned kind_number;
    char const *name, *cmdline;
    json attrs;
    uint64_t offset;
    Bytes const &data;
  } const want[] = {
    { "kernel", 1, "k.bin", "k.bin -a", json::parse(R"([{"key":"nodes","value":"0-1"}])"), 0x4000, kernel },
    { "mempgr", 2, "p.bin", "p.bin", json::array(), 0xb000, pager },
    { "roottask", 3, "root", "root x y", json::array(), 0xc000, root },
    { "module", 0, "f.txt", "f.txt", json::array(), 0xd000, file },
  };
  // This has to stop the test on a mismatch, because the loop below indexes four entries of a
  // const json, which does not check the range.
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
      EXPECT_EQ(m["md5_computed"], md5(want[i].data));
      EXPECT_EQ(m["digest"], "ok");
      // the documented order of the keys
      std::vector<std::string> keys;
      // nlohmann::json sorts the keys of an object, so the order in the output is lost in j.
      // Parsing the text again as ordered_json keeps it.
      nlohmann::ordered_json const in_order = nlohmann::ordered_json::parse(r.out)["modules"][i];
      for (auto it = in_order.begin(); it != in_order.end(); ++it)
        keys.push_back(it.key());
      EXPECT_EQ(keys, (std::vector<std::string>{ "index", "kind", "kind_number", "name", "command_line", "attributes",
                                                 "offset", "size", "md5_stored", "md5_computed", "digest" }));
    }
}

// A changed data byte: the row says BAD and list exits with 1, naming the count.
TEST_F(Zqimage_extract, ListFailsOnABadDigest)
{
  // 0xc000 is the roottask's only data byte, an 'a'. Its stored digest is left alone, so stored
  // and computed values now differ for module 2 alone.
  img[0xc000] = 'b';
  s.write("bad.efi", img);
  Outcome r = tool({ "list", s.path("bad.efi") });
  EXPECT_EQ(r.status, 1);
  // The newline at each end makes the search match the complete row, not a piece of a longer one.
  EXPECT_NE(r.out.find("\n  2 roottask          1 BAD  root \"root x y\"\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "zqimage: " + s.path("bad.efi") + ": 1 module whose data do not match the stored digest (BAD)\n");
  // Status 1 does not cut the output short: the JSON must still be a complete document that
  // carries both digests.
  r = tool({ "list", "--json", s.path("bad.efi") });
  EXPECT_EQ(r.status, 1);
  json const j = json::parse(r.out);
  EXPECT_EQ(j["modules"][2]["digest"], "BAD");
  EXPECT_EQ(j["modules"][2]["md5_stored"], md5(root));
  EXPECT_EQ(j["modules"][2]["md5_computed"], md5(Bytes{ 'b' }));
}

// The loader as its build made it: list and verify say so, nothing about a command line "MZ".
TEST_F(Zqimage_extract, LoaderWithoutPayload)
{
  // SetUp's build used this loader as input and left it unfilled, so it can stand for an image
  // without payload. To list that is a normal answer with status 0; verify and extract end with 1.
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
  // In JSON the missing command line is null and not an empty string, which keeps it apart from a
  // payload whose command line is empty.
  r = tool({ "list", "--json", L });
  EXPECT_EQ(r.status, 0);
  json const j = json::parse(r.out);
  EXPECT_EQ(j["payload"], false);
  EXPECT_EQ(j["loader_command_line"], nullptr);
  EXPECT_EQ(j["modules"], json::array());
  r = tool({ "extract", L, "--all", "-o", s.path("x") });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "zqimage: " + L + ": a loader without payload: no modules to extract\n");
}

// A module can be picked by index or by name. The good cases compare the written file with the
// original input; the bad ones also check that no output file appears.
TEST_F(Zqimage_extract, OneModule)
{
  struct
  {
    char const *which;
    Bytes const &data;
    char const *said;
  } const table[] = {
    { "0", kernel, ": module 0 'k.bin', 24720 bytes\n" },
    { "root", root, ": module 2 'root', 1 bytes\n" },
    { "f.txt", file, ": module 3 'f.txt', 43 bytes\n" },
  };
  // All cases write to the same m.out, so the later ones also show that an older, longer file is
  // replaced as a whole: after 24720 bytes of kernel, root must leave exactly one byte.
  for (auto const &t : table)
    {
      Outcome r = tool({ "extract", image(), t.which, "-o", s.path("m.out") });
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.out, s.path("m.out") + t.said);
      EXPECT_EQ(s.read("m.out"), t.data) << t.which;
    }
  // Status 1 is for a well-formed request the image cannot meet, status 2 for wrong arguments.
  // Index 4 is the first one out of range, and "kernel" is the kind of module 0, whose name is
  // k.bin.
  struct
  {
    std::vector<std::string> args;
    int status;
    std::string err;
  } const faults[] = {
    { { "extract", image(), "4", "-o", s.path("n") }, 1, "zqimage: no module 4 (the image has 4)\n" },
    { { "extract", image(), "kernel", "-o", s.path("n") }, 1, "zqimage: no module named 'kernel'\n" },
    { { "extract", image(), "0" }, 2, "zqimage: extract needs -o FILE\n" },
    { { "extract", image(), "-o", s.path("n") }, 2, "zqimage: extract needs a module (INDEX or NAME) or --all\n" },
    { { "extract", image(), "0", "--all", "-o", s.path("n") }, 2, "zqimage: extract --all takes no module\n" },
    { { "extract", image(), "0", "1", "-o", s.path("n") }, 2, "zqimage: extract takes an image and one module\n" },
  };
  for (auto const &f : faults)
    {
      Outcome r = tool(f.args);
      EXPECT_EQ(r.status, f.status) << f.err;
      // Only the first line of the error text is compared, so more text may follow it. Without any
      // newline, npos + 1 wraps to 0 and the empty string fails the comparison.
      EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), f.err);
      // The cases share the path n, so this check means something only as long as none of them,
      // nor anything before them, creates it.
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
  // The lambda reads the file once, so that begin and end belong to the same Bytes object.
  std::string const manifest = [&] { Bytes m = s.read("x/manifest.txt"); return std::string(m.begin(), m.end()); }();
  // The zqi: attributes are not written as image-attr lines, since the build adds them again. A
  // command line starts with the module's name, which here is also its file name, so no name line
  // is needed.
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
  // The manifest names its modules relative to its own folder, so this build reads the extracted
  // copies in x and not the original inputs.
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
  // This manifest also has runs of blanks in command lines, an attribute without a value, and a
  // module named like the manifest that extract writes into the same folder. Each must survive the
  // round trip.
  r = tool({ "build", "-q", "--loader", s.path("loader.efi"), "-o", s.path("two.efi"), s.path("m2.txt") });
  ASSERT_EQ(r.status, 0) << r.err;
  r = tool({ "extract", "--all", s.path("two.efi"), "-o", s.path("y") });
  ASSERT_EQ(r.status, 0) << r.err;
  // Comparing the two images at the end shows only that they agree. These two reads tie the
  // extracted files to the known inputs: module 0 has a slash in its name, module 3 shares its
  // name with module 2.
  EXPECT_EQ(s.read("y/module-0.bin"), kernel);
  EXPECT_EQ(s.read("y/module-3.bin"), root);
  r = tool({ "build", "-q", "--loader", s.path("loader.efi"), "-o", s.path("two-again.efi"), s.path("y/manifest.txt") });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(s.read("two-again.efi"), s.read("two.efi"));
}

// What a manifest cannot say is refused, and nothing is written.
TEST_F(Zqimage_extract, AllRefusesWhatAManifestCannotSay)
{
  // Each change hits one place in the image: the first letter of the kernel's command line (its
  // name at 0x31f8 stays k.bin), the kind field at 0x20 in the first record, and the first data
  // byte of the last module.
  struct
  {
    char const *what;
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
      // A fresh copy for each case keeps the changes from adding up; otherwise an earlier fault
      // would hide the one under test.
      Bytes b = img;
      t.change(b);
      s.write("bad.efi", b);
      Outcome r = tool({ "extract", "--all", s.path("bad.efi"), "-o", s.path("z") });
      EXPECT_EQ(r.status, 1) << t.what;
      EXPECT_EQ(r.err, t.err) << t.what;
      // Not even the folder may exist. In the last case modules 0 to 2 are good and only module 3
      // is bad, so all modules have to be checked before the first write.
      EXPECT_FALSE(std::filesystem::exists(s.path("z"))) << t.what;
    }
}

}
