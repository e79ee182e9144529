// zqimage build against loaders of different shapes: what it refuses and how it extends the
// PE/COFF header.
#include "support.h"

#include <functional>

using namespace zqimage_test;

namespace {

// Every test runs on a fresh fixture with its own scratch folder and a 100-byte kernel "k". A test
// then varies only the loader's bytes, the manifest, or the kernel by writing "k" again.
class Zqimage_loader : public ::testing::Test
{
protected:
  Scratch s;
  void SetUp() override { s.write("k", pattern(100, 3)); }
  // Overwrites loader.efi and m.txt on each call, so one test can build many times, but leaves an
  // out.efi from an earlier call in place. The outcome comes back unchecked: the caller has to
  // look at the status.
  Outcome build(Bytes const &loader, std::string const &manifest = "kernel k\n")
  {
    s.write("loader.efi", loader);
    s.write("m.txt", manifest);
    return tool({ "build", "--loader", s.path("loader.efi"), "-o", s.path("out.efi"), s.path("m.txt") });
  }
};

TEST_F(Zqimage_loader, Refusals)
{
  auto with = [](std::function<void(Fake_loader &)> f) {
    Fake_loader l;
    f(l);
    return l.make();
  };
  Bytes filled = Fake_loader().make();
  wr32(filled, 0x2034, 2);
  Bytes odd_alignment = Fake_loader().make();
  wr32(odd_alignment, Fake_loader::opt + pe32::file_alignment, 0x300);
  Bytes pe32 = Fake_loader().make();
  pe32[Fake_loader::opt] = 0x0b, pe32[Fake_loader::opt + 1] = 0x01;
  Bytes cut = Fake_loader().make();
  cut.resize(0x2400);
  Bytes bss_only = Fake_loader().make();
  wr32(bss_only, Fake_loader::data_hdr + pe32::sec_raw_size, 0);
  wr32(bss_only, Fake_loader::data_hdr + pe32::sec_virtual_size, 0x600);
  struct
  {
    char const *what;
    Bytes loader;
    std::string message;
  } const table[] = {
    { "no magic", with([](Fake_loader &l) { l.magics = {}; }),
      "no image info block (magic \"<< Vesk Bootstrap Image Info >>\" not found)" },
    { "two magics", with([](Fake_loader &l) { l.magics = { 0x2010, 0x2200 }; }),
      "2 image info blocks (at 0x2010, 0x2200): exactly one must exist" },
    { "block cut by the file's end", with([](Fake_loader &l) { l.magics = { 0x2600 - 0x40 }; }),
      "image info block at 0x25c0 runs past the end of the file" },
    { "a boot image given as loader", filled,
      "image info block already filled (post_processed 2): give the loader as built, not a boot image" },
    { "section cut by the file's end", cut,
      "section .data ends at 0x2600 in the file, behind the end of the loader's file (0x2400)" },
    { "not flat", with([](Fake_loader &l) { l.data_raw_ptr = 0x2200; }),
      "section .data is stored at 0x2200 but mapped at 0x2000: not a flat image" },
    { "signed", with([](Fake_loader &l) { l.security_size = 0x100; }),
      "the loader is signed: its signature would not cover the payload" },
    { "odd file alignment", odd_alignment, "FileAlignment 0x300 is not a power of two" },
    { "PE32", pe32, "not a PE32+ image" },
    { "last section without file data", bss_only, "last section .data has no data in the file" },
    { "not PE at all", Bytes(0x100, 'x'), "no MZ signature" },
    { "short", Bytes{ 'M', 'Z' }, "file too short for a PE/COFF image" },
  };
  for (auto const &t : table)
    {
      SCOPED_TRACE(t.what);
      Outcome r = build(t.loader);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, "zqimage: " + s.path("loader.efi") + ": " + t.message + "\n");
      EXPECT_FALSE(std::filesystem::exists(s.path("out.efi")));
    }
}

// A loader that ends on a page boundary gets its payload right behind it; without modules the
// directory's strings end the image.
TEST_F(Zqimage_loader, PageAlignedLoaderWithoutModules)
{
  Fake_loader fl;
  fl.data_raw = 0x1000;
  Outcome r = build(fl.make(), "# nothing but the loader\n");
  ASSERT_EQ(r.status, 0) << r.err;
  Bytes img = s.read("out.efi");
  ASSERT_EQ(img.size(), 0x3200u);
  EXPECT_EQ(rd64(img, 0x2048), 0x3000u);  // loader_end
  EXPECT_EQ(rd64(img, 0x2050), 0x3000u);  // payload_start
  EXPECT_EQ(rd64(img, 0x2060), 0x3020u);  // header behind the 32-byte attribute list
  EXPECT_EQ(rd32(img, 0x3020 + 0x20), 0u);
  EXPECT_EQ(rd64(img, 0x3020 + 0x28), 56u);
  EXPECT_EQ(str_at(img, 0x3058), "bootstrap -modaddr 0x01100000");
  EXPECT_EQ(rd32(img, Fake_loader::opt + pe32::opt_size_of_image), 0x4000u);
  EXPECT_EQ(rd32(img, Fake_loader::data_hdr + pe32::sec_raw_size), 0x1200u);
  r = tool({ "verify", s.path("out.efi") });
  EXPECT_EQ(r.out, s.path("out.efi") + ": ok, 0 modules, all digests match\n");
  r = tool({ "list", s.path("out.efi") });
  EXPECT_EQ(r.out, "loader command line: \"bootstrap -modaddr 0x01100000\"\n"
                   "image attributes: zqi:PT=\"zynqmp\" zqi:uefi=\"y\"\n"
                   "signature: unsigned\n"
                   "modules: 0\n");
}

// The loader's zero-initialised data lie behind its file (VirtualSize above SizeOfRawData):
// the payload goes behind them, with zeros in the file where they are, so that the image stays
// flat and the loader's data do not overlap the payload once the firmware has zeroed them.
TEST_F(Zqimage_loader, PayloadBehindZeroInitialisedData)
{
  Fake_loader fl;
  fl.data_vsize = 0x2800;   // .data maps 0x2000..0x4800, 0x600 bytes of it in the file
  Bytes const loader = fl.make();
  ASSERT_EQ(loader.size(), 0x2600u);
  Outcome r = build(loader);
  ASSERT_EQ(r.status, 0) << r.err;
  Bytes img = s.read("out.efi");
  EXPECT_EQ(rd64(img, 0x2048), 0x4800u);  // loader_end: behind the zero-initialised data
  EXPECT_EQ(rd64(img, 0x2050), 0x5000u);  // payload_start
  for (size_t i = loader.size(); i < 0x5000; ++i)
    ASSERT_EQ(img[i], 0) << "offset " << i;
  uint64_t rec = rd64(img, 0x2060) + 56;
  EXPECT_EQ(bytes_at(img, rec + rd64(img, rec + 0x28), 100), bytes_at(pattern(100, 3), 0, 100));
  // the data section holds the file up to its end, in the file as in memory
  EXPECT_EQ(rd32(img, Fake_loader::data_hdr + pe32::sec_raw_size), img.size() - 0x2000);
  EXPECT_EQ(rd32(img, Fake_loader::data_hdr + pe32::sec_virtual_size), img.size() - 0x2000);
  EXPECT_EQ(rd32(img, Fake_loader::opt + pe32::opt_size_of_image), (img.size() + 0xfff) & ~0xfffu);
  EXPECT_EQ(tool({ "verify", s.path("out.efi") }).status, 0);
}

// A last module that ends on the file alignment needs no padding: it ends the file.
TEST_F(Zqimage_loader, LastModuleEndingOnTheFileAlignment)
{
  s.write("k", pattern(0x400, 3));
  Outcome r = build(Fake_loader().make());
  ASSERT_EQ(r.status, 0) << r.err;
  Bytes img = s.read("out.efi");
  uint64_t rec = rd64(img, 0x2060) + 56;
  EXPECT_EQ(rec + rd64(img, rec + 0x28), 0x4000u);
  EXPECT_EQ(img.size(), 0x4400u);
  EXPECT_EQ(rd32(img, Fake_loader::data_hdr + pe32::sec_virtual_size), 0x2400u);
  EXPECT_EQ(rd32(img, Fake_loader::opt + pe32::opt_size_of_image), 0x5000u);
}

TEST_F(Zqimage_loader, ChecksumIsRecomputedWhenTheLoaderHadOne)
{
  Fake_loader fl;
  fl.checksum = 0x1234;
  ASSERT_EQ(build(fl.make()).status, 0);
  Bytes img = s.read("out.efi");
  EXPECT_EQ(rd32(img, Fake_loader::opt + pe32::checksum), reference_checksum(img));
  EXPECT_EQ(tool({ "verify", s.path("out.efi") }).status, 0);

  img[0x1800] ^= 1;  // a changed code byte is noticed by the checksum alone
  s.write("bad.efi", img);
  Outcome r = tool({ "verify", s.path("bad.efi") });
  EXPECT_EQ(r.status, 1);
  char want[128];
  std::snprintf(want, sizeof want, ": CheckSum 0x%x does not match the file (0x%x)\n", rd32(img, Fake_loader::opt + pe32::checksum),
                reference_checksum(img));
  EXPECT_EQ(r.out, s.path("bad.efi") + want + s.path("bad.efi") + ": 1 fault\n");
}

}
