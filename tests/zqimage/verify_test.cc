// zqimage verify and list on damaged images: every fault named, nothing read outside the file.
#include "support.h"

#include <chrono>
#include <functional>

#include "inspect.h"

using namespace zqimage_test;

namespace {

// Runs the tool's verify and list on a sound sample image and on copies with bytes changed, cut
// off or appended, and compares exit status and text with what is expected. The fixture builds the
// image once per test; a test damages a copy, writes it to the scratch folder and runs the command
// line in-process on that file. Some tests call inspect_image directly on the bytes, where
// thousands of variants or single modules are of interest. The hard-coded offsets follow the
// layout described at Sample_system, so a change of that layout, of the manifest or of the
// loader's size moves them all. Further tests build their own images from a Fake_loader to vary
// the info block's place or the number of modules.
class Zqimage_verify : public ::testing::Test, public Sample_system
{
protected:
  // A new folder for each test, so the fixed names such as out.efi and bad.efi do not collide
  // between tests.
  Scratch s;
  // The undamaged image. Tests change copies of it, because later steps and table entries start
  // from it again.
  Bytes img;

  // build() checks the tool's result with EXPECT, not ASSERT: if it fails, the failure is recorded
  // but the test body still runs, on whatever bytes could be read.
  void SetUp() override { img = build(s); }

  // Overwrites bad.efi on each call, so the expected lines can be built with that one path. No
  // certificate is passed, so an unsigned image is not a fault here.
  Outcome verify(Bytes const &image)
  {
    s.write("bad.efi", image);
    return tool({ "verify", s.path("bad.efi") });
  }
};

// One row of the damage table: a change to a sound image together with the complete list of
// complaints it must cause.
struct Damage
{
  // Shown by SCOPED_TRACE when an expectation fails, to tell which row it was.
  char const *what;
  // Works in place and may also resize the image, as the rows for cut and extended files do.
  std::function<void(Bytes &)> apply;
  // Fault texts in the order verify prints them, without the "PATH: " prefix and without the
  // closing count line, which the loop adds.
  std::vector<std::string> faults;
};

// File offsets of the four module records, 96 bytes apart: 0x3060 + 3 * 0x60 = 0x3180. The offsets
// stored in a record count from that record's own start, so the tests write target - rec; for a
// target in front of the record the unsigned subtraction wraps, and adding the record's position
// wraps it back.
uint64_t const rec0 = 0x3060, rec1 = 0x30c0, rec2 = 0x3120, rec3 = 0x3180;

// Each row is applied alone to a sound image and the whole output is compared, so a missing fault,
// an additional one or a changed order fails as well as a wrong wording.
TEST_F(Zqimage_verify, EveryFaultIsNamed)
{
  // MD5 of empty input. The records hold it as their first digest, and it is also what the data of
  // a module with size 0 hash to.
  std::string const empty = "d41d8cd98f00b204e9800998ecf8427e";
  Bytes moved = img;  // the kernel's record pointing at the payload's start
  // Stores 0x3000 - 0x3060 = -0x60, which as a 64-bit value is 0xffffffffffffffa0. The new data
  // range 0x3000 to 0x9090 contains this very record, so the expected digest can only be taken
  // after the change; that is why the image is prepared ahead of the table.
  wr64(moved, rec0 + 0x28, 0x3000 - rec0);
  // Some rows need arithmetic. Storing -rec0 as a name offset makes record plus offset wrap to 0,
  // so the name read is the "MZ" that starts the file. Growing the file to 0xd400 leaves 0xd400 -
  // 0xd02b = 981 bytes behind the last module. Cutting it to 0xd02b removes the zero padding, so a
  // name placed at 0xd020, inside the text module, meets no NUL before the file ends. One damage
  // can cause several faults, since the section headers, the directory and the loader's own rules
  // are judged separately.
  Damage const table[] = {
    { "a changed data byte", [](Bytes &b) { b[0xc000] = 'b'; },
      { "module 2 'root': digest mismatch: stored '0cc175b9c0f1b6a831c399e269772661', data have "
        "'92eb5ffee6ae2fec3ad71c777531578f'" } },
    { "an unfilled info block", [](Bytes &b) { wr32(b, 0x2034, 0); },
      { "image info block: post_processed is 0 (the block was never filled)" } },
    { "no info block", [](Bytes &b) { b[0x2013] = 'v'; }, { "image info block: not found" } },
    { "a second filled info block", [](Bytes &b) { std::copy(&b[0x2010], &b[0x2070], &b[0x2100]); },
      { "image info block: 2 filled blocks (at 0x2010, 0x2100): exactly one must exist" } },
    { "loader end 0", [](Bytes &b) { wr64(b, 0x2048, 0); },
      { "image info block: loader end 0x0 does not lie between the block's end (0x2070) and the end of the file" } },
    { "a payload off its boundary", [](Bytes &b) { wr64(b, 0x2050, 0x3001); },
      { "image info block: payload start 0x3001 is not on a 4096-byte boundary",
        "image info block: image attribute list at 0x3000, not at the payload start 0x3001" } },
    { "a broken image attribute list", [](Bytes &b) { b[0x3000] = 'a'; },
      { "image attribute list: no \"ATTR\" magic at 0x3000" } },
    { "a header offset that wraps outside the file", [](Bytes &b) { wr64(b, 0x2060, ~uint64_t(7)); },
      { "directory header at 0xfffffffffffffff8, not at the next multiple of 8 behind the image attribute list (0x3028)",
        "directory header at 0xfffffffffffffff8 lies outside the file" } },
    { "a broken header magic", [](Bytes &b) { b[0x3030] = '_'; }, { "directory header: wrong magic" } },
    { "records far away, too many", [](Bytes &b) { wr32(b, 0x3048, 200); wr64(b, 0x3058, 0x10000); },
      { "directory header: records at offset 0x10000 from the header, not directly behind it (56)",
        "directory: 200 modules, more than the loader takes (128): the records are not read",
        "the loader stops: Module directory: 200 records at 13028 (offset 10000 from the header) do not lie "
        "inside the image [0, d200)" } },
    { "a name offset that wraps to the file's start", [](Bytes &b) { wr64(b, rec0 + 0x38, -rec0); },
      { "module 0 'MZ': command line 'k.bin -a' does not start with the module's name",
        "module 0 'MZ': name at 0x0, expected at 0x31f8 (the strings are not in directory order)",
        "the loader stops: Module 0: name at 0 lies before the module directory header at 3028" } },
    { "data far outside the file", [](Bytes &b) { wr64(b, rec3 + 0x28, 0xfffffffffffff000 - rec3); },
      { "module 3 'f.txt': data 0xfffffffffffff000+0x2b lie outside the file",
        "the loader stops: Module 3 'f.txt': data at fffffffffffff000 (43 bytes) lie outside the image [0, d200)" } },
    { "an attribute list with eight-byte lengths", [](Bytes &b) { b[0x31e4] = 0x8f; },
      { "module 0 'k.bin': attribute list at 0x31e0 runs past the end of the file",
        "the loader stops: Module 0 'k.bin': attribute list at 31e0 runs past the end of the image at d200" } },
    { "an invalid 'nodes' value", [](Bytes &b) { b[0x31ee] = 'x'; },
      { "module 0 'k.bin': invalid 'nodes' range '0-x'" } },
    { "the pager before the kernel", [](Bytes &b) { wr64(b, rec0 + 0x20, 2); wr64(b, rec1 + 0x20, 1); },
      { "the loader stops: Module 1 'p.bin': kernel behind module 0 'k.bin' of kind 2" } },
    { "an empty module", [](Bytes &b) { wr32(b, rec2 + 0x30, 0); },
      { "module 2 'root': size 0 (the loader stops on empty modules)",
        "module 2 'root': second size 1 differs from the size 0",
        "module 2 'root': digest mismatch: stored '0cc175b9c0f1b6a831c399e269772661', data have '" + empty + "'" } },
    { "a wrong first digest", [](Bytes &b) { b[0x32a5] = 'e'; },
      { "module 2 'root': first digest 'e41d8cd98f00b204e9800998ecf8427e' is not the MD5 of empty input (" + empty + ")" } },
    { "module data in the directory", [&](Bytes &b) { b = moved; },
      { "module 0 'k.bin': digest mismatch: stored '" + md5(pattern(0x6090, 1)) + "', data have '"
            + md5(Bytes(moved.begin() + 0x3000, moved.begin() + 0x9090)) + "'",
        "module 0 'k.bin': data at 0x3000 lie before 0x3335, the end of the directory" } },
    { "a truncated file", [](Bytes &b) { b.resize(0xd010); },
      { "last section .data ends at 0xd200 in the file, not at the file's end (0xd010)",
        "the firmware refuses this image: section .data: its data in the file [0x2000, 0xd200) run past the "
        "file's end (0xd010)",
        "module 3 'f.txt': data 0xd000+0x2b lie outside the file" } },
    { "bytes behind the last module", [](Bytes &b) { b.resize(0xd400); },
      { "last section .data ends at 0xd200 in the file, not at the file's end (0xd400)",
        "last section .data maps only up to 0xd200, not the whole file (0xd400)",
        "the last module does not end the image: 981 bytes follow it" } },
    { "a name without its NUL in the file", [](Bytes &b) { b.resize(0xd02b); wr64(b, rec3 + 0x38, 0xd020 - rec3); },
      { "last section .data ends at 0xd200 in the file, not at the file's end (0xd02b)",
        "the firmware refuses this image: section .data: its data in the file [0x2000, 0xd200) run past the "
        "file's end (0xd02b)",
        "module 3: name at 0xd020 does not end inside the file" } },
    { "an attribute offset outside the image, at bytes that are not \"ATTR\"",
      [](Bytes &b) { wr64(b, rec2 + 0x58, 0x20000 - rec2); },
      { "the loader stops: Module 2 'root': attribute list at 20000 lies outside the image [0, d200)" } },
    { "the last section's data cut short in memory (VirtualSize)",
      [](Bytes &b) { wr32(b, Fake_loader::data_hdr + pe32::sec_virtual_size, 0xb000); },
      { "last section .data maps only up to 0xd000, not the whole file (0xd200)",
        "the loader stops: Module 3 'f.txt': data at d000 (43 bytes) lie outside the image [0, d000)" } },
    { "an image size short of the file", [](Bytes &b) { wr32(b, Fake_loader::opt + pe32::opt_size_of_image, 0xd000); },
      { "SizeOfImage 0xd000 ends before section .data (0xd200)",
        "the firmware refuses this image: section .data [0x2000, 0xd200) lies outside the image's [0x1000, "
        "0xd000) behind its headers" } },
    { "an image size far beyond the sections", [](Bytes &b) { wr32(b, Fake_loader::opt + pe32::opt_size_of_image, 0xfffff000); },
      { "SizeOfImage 0xfffff000 is more than the sections take (0xe000, their end rounded up to "
        "SectionAlignment): the firmware allocates it all and the loader takes it all as its own" } },
    { "another machine type", [](Bytes &b) { b[Fake_loader::opt - 20] = 0x64, b[Fake_loader::opt - 19] = 0x86; },
      { "the firmware refuses this image: machine type 0x8664, not AArch64 (0xaa64)" } },
    { "a boot service driver", [](Bytes &b) { b[Fake_loader::opt + pe32::subsystem] = 11; },
      { "the firmware refuses this image: subsystem 11, not a UEFI application (10)" } },
    { "an entry point outside the image", [](Bytes &b) { wr32(b, Fake_loader::opt + pe32::entry_point, 0xe000); },
      { "the firmware refuses this image: entry point 0xe000 lies outside the image (SizeOfImage 0xe000)" } },
  };
  for (Damage const &d : table)
    {
      SCOPED_TRACE(d.what);
      // A fresh copy per row keeps the damages from adding up.
      Bytes b = img;
      d.apply(b);
      Outcome r = verify(b);
      std::vector<std::string> expected;
      for (std::string const &f : d.faults)
        expected.push_back(s.path("bad.efi") + ": " + f);
      // The closing line counts the faults and has a singular form, so rows with one fault expect
      // "1 fault".
      expected.push_back(s.path("bad.efi") + ": " + std::to_string(d.faults.size())
                         + (d.faults.size() == 1 ? " fault" : " faults"));
      EXPECT_EQ(r.status, 1);
      // Faults are verify's result and go to standard output; standard error must stay empty even
      // though the status is 1.
      EXPECT_EQ(lines(r.out), expected);
      EXPECT_EQ(r.err, "");
    }
}

// The kernel here is a complete image with its own headers, directory and filled info block, and
// the second module is a bare loader whose block has the magic but is otherwise zero. Neither may
// be mistaken for a part of the outer image.
TEST_F(Zqimage_verify, ImagesCarriedAsModulesDoNotConfuseIt)
{
  s.write("inner.efi", img);
  s.write("outer.txt", "kernel inner.efi\nmodule loader.efi\n");
  Outcome r = tool({ "build", "--loader", s.path("loader.efi"), "-o", s.path("outer.efi"), s.path("outer.txt") });
  ASSERT_EQ(r.status, 0) << r.err;
  r = tool({ "verify", s.path("outer.efi") });
  EXPECT_EQ(r.out, s.path("outer.efi") + ": ok, 2 modules, all digests match\n");
  EXPECT_EQ(r.status, 0);
}

// Where verify judges, list prints what is still readable: a damaged part costs its own column or
// line, with the reason on standard error and status 1.
TEST_F(Zqimage_verify, ListShowsWhatItCanRead)
{
  Bytes b = img;
  // Turns "The" into "the": the data stay inside the file but no longer match the stored digest,
  // which gives BAD.
  b[0xd000] = 't';                                     // the file's digest no longer matches
  // Data that cannot be read have no digest to compare, so the column shows "?" and the module is
  // not counted among the BAD ones.
  wr64(b, rec1 + 0x28, 0xfffffffffffff000 - rec1);     // the pager's data lie outside
  // 0xd100 lies in the zero padding between 0xd02b and 0xd200, so the string read there ends at
  // once. An empty command line is shown as "" and does not affect the digest check.
  wr64(b, rec2 + 0x40, 0xd100 - rec2);                 // the root task's command line is empty
  s.write("bad.efi", b);
  Outcome r = tool({ "list", "--check", s.path("bad.efi") });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "loader command line: \"boot -x\"\n"
                   "image attributes: zqi:PT=\"zynqmp\" zqi:uefi=\"y\" k=\"v\"\n"
                   "signature: unsigned\n"
                   "modules: 4\n"
                   "idx kind           size md5  name, command line, attributes\n"
                   "  0 kernel        24720 ok   k.bin \"k.bin -a\" nodes=\"0-1\"\n"
                   "  1 mempgr         4096 ?    p.bin \"p.bin\"\n"
                   "  2 roottask          1 ok   root \"\"\n"
                   "  3 module           43 BAD  f.txt \"f.txt\"\n");
  EXPECT_EQ(r.err, "zqimage: " + s.path("bad.efi") + ": module 1 'p.bin': data 0xfffffffffffff000+0x1000 lie outside the file\n"
                   "zqimage: " + s.path("bad.efi") + ": 1 module whose data do not match the stored digest (BAD)\n");

  b = img;
  // 100 stays under the loader's limit of 128, so the count itself is accepted and the records are
  // looked for. They would begin at 0x3028 + 0x10000 = 0x13028, behind the file's end at 0xd200;
  // already record 0 is missing, and no module table is printed.
  wr32(b, 0x3048, 100);
  wr64(b, 0x3058, 0x10000);
  // Breaks the "ATTR" magic; the attributes then show as "?" while the lines around them are still
  // printed.
  b[0x3000] = 'x';
  s.write("bad.efi", b);
  r = tool({ "list", s.path("bad.efi") });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "loader command line: \"boot -x\"\nimage attributes: ?\nsignature: unsigned\nmodules: 100\n");
  EXPECT_EQ(r.err, "zqimage: " + s.path("bad.efi") + ": image attribute list: no \"ATTR\" magic at 0x3000\n"
                   "zqimage: " + s.path("bad.efi") + ": module records from index 0 on lie outside the file (100 declared)\n");
}

// Control bytes, 0x7f and bytes above it appear as \xNN, a UTF-8 character as one escape per byte.
TEST_F(Zqimage_verify, UnprintableBytesAreEscaped)
{
  s.write("odd", Bytes{ 1 });
  s.write("m2.txt", "cmdline a\"b\\c\x01\nimage-attr k=\x7f v\xc3\xa4\nmodule odd\n  name n\\x\n  attr a b c\n");
  Outcome r = tool({ "build", "--loader", s.path("loader.efi"), "-o", s.path("o.efi"), s.path("m2.txt") });
  ASSERT_EQ(r.status, 0) << r.err;
  r = tool({ "list", s.path("o.efi") });
  EXPECT_EQ(r.status, 0);
  // Quoted text escapes a quote or backslash with a backslash. Unquoted names and keys use hex
  // instead: "=" in a key becomes \x3d, so it cannot be taken for the separator before the value,
  // and the backslash in the name becomes \x5c. The md5 column holds "-" because digests are
  // compared only with --check.
  EXPECT_EQ(r.out, "loader command line: \"a\\\"b\\\\c\\x01\"\n"
                   "image attributes: zqi:PT=\"zynqmp\" zqi:uefi=\"y\" k\\x3d\\x7f=\"v\\xc3\\xa4\"\n"
                   "signature: unsigned\n"
                   "modules: 1\n"
                   "idx kind           size md5  name, command line, attributes\n"
                   "  0 module            1 -    n\\x5cx \"n\\\\x\" a=\"b c\"\n");
}

// A file that cannot be opened is an error of the command, reported on standard error; a file that
// opens but is too short is an image with faults, reported on standard output.
TEST_F(Zqimage_verify, UnreadableImage)
{
  Outcome r = tool({ "verify", s.path("none.efi") });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "zqimage: cannot read image '" + s.path("none.efi") + "': No such file or directory\n");
  s.write("short.efi", "MZ");
  r = tool({ "verify", s.path("short.efi") });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, s.path("short.efi") + ": PE/COFF header: file too short for a PE/COFF image\n"
                   + s.path("short.efi") + ": image info block: not found\n"
                   + s.path("short.efi") + ": 2 faults\n");
  // For list a missing info block is the end: without it nothing is printed on standard output,
  // and the reason goes to standard error.
  r = tool({ "list", s.path("short.efi") });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "zqimage: " + s.path("short.efi") + ": image info block: not found\n");
}

}

namespace {

// Whatever is cut off or overwritten, the reader stays inside the file and says why it
// objects; an image cut anywhere is never taken for whole.
TEST_F(Zqimage_verify, AnyCutOrOverwrittenByteIsSurvived)
{
  // Begins with the empty file. The step of 37 is odd, so the cuts fall on aligned and unaligned
  // offsets alike.
  for (size_t len = 0; len < img.size(); len += 37)
    {
      Bytes b(img.begin(), img.begin() + len);
      // This holds even for cuts in the padding from 0xd02b on, which lose no module data: the
      // .data section still claims bytes up to 0xd200.
      EXPECT_FALSE(zqimage::inspect_image(b).faults.empty()) << "cut at " << len;
    }
  // the PE/COFF header, the info block, the payload up to the end of the strings
  for (auto [from, to] : { std::pair{ 0x0, 0x160 }, { 0x2010, 0x2070 }, { 0x3000, 0x3335 } })
    for (int off = from; off < to; ++off)
      for (uint8_t v : { 0x80, 0xff })
        {
          Bytes b = img;
          // 0x80 sets just the top bit of a byte and 0xff all its bits. In the highest byte of a
          // 64-bit offset or size either gives a huge value, which tries the range checks against
          // wrap-around.
          b[off] = v;
          // The result is dropped on purpose: some of these bytes may change without a fault, for
          // instance one that already had the value. What counts is that the call returns; a crash
          // or an exception fails the test.
          zqimage::inspect_image(b);
        }
}


// A directory that claims 2^32-1 modules over 8 MiB of records, each pointing at 4 MiB of data:
// verify and list stop at the loader's limit at once (they had taken every record's digest, for
// minutes), and say so.
TEST_F(Zqimage_verify, HugeModuleCountsStopAtTheLoadersLimit)
{
  Bytes b = img;
  // 12 MiB: the records fill the space up to 8 MiB, the last 4 MiB are the data they all share.
  b.resize(12 << 20);
  wr32(b, 0x3048, 0xffffffff);
  // Writes 87252 whole records. Hashing 4 MiB for each would come to about 340 GiB, so the time
  // limit below can only be met if the records are not followed.
  for (uint64_t rec = rec0; rec + 96 <= (8 << 20); rec += 96)
    {
      std::copy(img.begin() + rec0, img.begin() + rec1, b.begin() + rec);
      // Each record needs its own offset, as it counts from the record: position plus offset is 8
      // MiB for all of them. With the size of 4 MiB the data end exactly at the file's end, so no
      // range check turns them away.
      wr64(b, rec + 0x28, (8 << 20) - rec);
      wr32(b, rec + 0x30, 4 << 20);
    }
  s.write("huge.efi", b);
  std::string const limit = "directory: 4294967295 modules, more than the loader takes (128): the records are not read";
  auto const t0 = std::chrono::steady_clock::now();
  Outcome v = tool({ "verify", s.path("huge.efi") });
  Outcome l = tool({ "list", s.path("huge.efi") });
  double const seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  // One limit for both commands together, wide enough for a slow machine but far below the time
  // the digests would take.
  EXPECT_LT(seconds, 5.0);
  EXPECT_EQ(v.status, 1);
  // Searches for the one line instead of comparing all output, since the overwritten strings and
  // the grown file cause other faults too.
  EXPECT_NE(v.out.find(s.path("huge.efi") + ": " + limit + "\n"), std::string::npos) << v.out;
  EXPECT_EQ(l.status, 1);
  EXPECT_NE(l.err.find("zqimage: " + s.path("huge.efi") + ": " + limit + "\n"), std::string::npos) << l.err;
}

}

namespace {

// A module carrying a filled info block of its own, whose loader end encloses it.
Bytes module_with_info_block()
{
  Bytes m(0x200, 0);
  std::memcpy(&m[0x40], "<< Vesk Bootstrap Image Info >>", 32);
  wr32(m, 0x40 + 0x24, 1);           // post_processed
  // Fills the lower half of an eight-byte field; the upper half stays zero from the
  // initialisation.
  wr32(m, 0x40 + 0x38, 0xfffffff0);  // loader end
  return m;
}

}

// The info block is the one at the start of the loader's data section, where the loader reads
// it: a filled block that a module carries is nobody's. A loader that has its block elsewhere
// is searched whole, and then such a module's block is a second one.
TEST(Zqimage_info_block, TheOneWhereTheLoaderReadsIt)
{
  struct Case
  {
    // Where the loader has its magic: 0x2000 is the very start of .data, 0x2010 is 16 bytes into
    // it.
    uint32_t magic_at;
    std::string verify_out;  // behind "PATH: "
  } const cases[] = {
    { 0x2000, "ok, 1 modules, all digests match\n" },
    { 0x2010, "image info block: 2 filled blocks (at 0x2010, 0x4040): exactly one must exist\n" },
  };
  for (Case const &k : cases)
    {
      SCOPED_TRACE(k.magic_at);
      Scratch s;
      Fake_loader fl;
      fl.magics = { k.magic_at };
      s.write("loader.efi", fl.make());
      s.write("m.bin", module_with_info_block());
      s.write("m.txt", "cmdline boot\nkernel m.bin\n");
      Outcome r = tool({ "build", "-q", "--loader", s.path("loader.efi"), "-o", s.path("out.efi"), s.path("m.txt") });
      // The build succeeds in both cases; the ambiguity is left for verify to find.
      ASSERT_EQ(r.status, 0) << r.err;
      r = tool({ "verify", s.path("out.efi") });
      // Compares the first line only, as a fault is followed by at least the count line. Without
      // any newline npos + 1 wraps to 0, the left side is empty and the comparison fails.
      EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), s.path("out.efi") + ": " + k.verify_out);
    }
}

// The digests taken on all cores belong to their modules: of 40 modules, the damaged ones
// are named, and only they, in directory order.
TEST(Zqimage_verify_threads, EachDigestItsModule)
{
  Scratch s;
  s.write("loader.efi", Fake_loader().make());
  std::string manifest = "cmdline boot\n";
  for (unsigned i = 0; i < 40; ++i)
    {
      // Size and seed both depend on i, so no two modules have the same content and a digest
      // credited to the wrong module shows up as a mismatch.
      s.write("m" + std::to_string(i), pattern(0x1000 + 0x123 * i, uint8_t(i + 1)));
      // The first module has to be the kernel; the others are plain modules.
      manifest += (i == 0 ? "kernel m" : "module m") + std::to_string(i) + "\n";
    }
  s.write("m.txt", manifest);
  Outcome r = tool({ "build", "-q", "--loader", s.path("loader.efi"), "-o", s.path("out.efi"), s.path("m.txt") });
  ASSERT_EQ(r.status, 0) << r.err;
  Bytes img = s.read("out.efi");
  zqimage::Image_view const good = zqimage::inspect_image(img);
  ASSERT_EQ(good.modules.size(), 40u);
  // Picks modules near the beginning, in the middle and at the very end. Flipping a bit changes
  // the byte whatever its value was, which a fixed value would not guarantee.
  for (unsigned i : { 3u, 23u, 39u })
    img[good.modules[i].start + 7] ^= 1;
  zqimage::Image_view const bad = zqimage::inspect_image(img);
  std::vector<std::string> faults;
  for (zqimage::Module_view const &m : bad.modules)
    faults.push_back(m.digest_state());
  // The states of all 40 modules are compared at once, so a sound module called BAD is noticed
  // too.
  std::vector<std::string> want(40, "ok");
  want[3] = want[23] = want[39] = "BAD";
  EXPECT_EQ(faults, want);
  ASSERT_EQ(bad.faults.size(), 3u);
  // Only the beginning is compared, up to "digest mis", because the digests that follow depend on
  // the content. Checking the first and last fault shows that they keep directory order.
  EXPECT_EQ(bad.faults[0].substr(0, 25), "module 3 'm3': digest mis");
  EXPECT_EQ(bad.faults[2].substr(0, 27), "module 39 'm39': digest mis");
}
