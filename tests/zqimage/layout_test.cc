// zqimage build: every byte of a built image where the boot image format puts it. The
// expected offsets below are worked out by hand from the format, not taken from the tool.
#include <mutex>

#include "build.h"
#include "manifest.h"
#include "support.h"

using namespace zqimage_test;

namespace {

// Each test gets its own image, built in its own scratch folder by SetUp, so a test may read it
// without regard to the others. The offsets in these tests share one map: the loader up to 0x2600,
// the image attributes at 0x3000, the directory header at 0x3028, four records of 0x60 bytes from
// 0x3060, the kernel's attributes at 0x31e0, strings from 0x31f0 to 0x3335, module data from
// 0x4000 to 0xd02b, and padding up to 0xd200. A change in the sample's names, command lines or
// sizes moves everything behind it.
class Zqimage_layout : public ::testing::Test, public Sample_system
{
protected:
  Scratch s;
  Bytes img;

  void SetUp() override { img = build(s); }
};

TEST_F(Zqimage_layout, LoaderBytesOutsideInfoBlockAndHeaderAreKept)
{
  // The last module ends at 0xd02b, and the next multiple of 0x200 is 0xd200. This has to be an
  // ASSERT: the loops below index the image without a bounds check.
  ASSERT_EQ(img.size(), 0xd200u);
  // The first 0x1000 bytes are left to PeHeaderCoversTheWholeFile, since sizes in them change. The
  // bytes skipped here, 0x2030 to 0x2070, are the fields behind the info block's 32-byte magic,
  // which InfoBlock checks one by one.
  for (size_t i = 0x1000; i < loader.size(); ++i)
    if (i < 0x2030 || i >= 0x2070)
      ASSERT_EQ(img[i], loader[i]) << "offset " << i;
  for (size_t i = loader.size(); i < 0x3000; ++i)
    ASSERT_EQ(img[i], 0) << "gap behind the loader, offset " << i;
}

TEST_F(Zqimage_layout, InfoBlock)
{
  // The text has 31 characters; the explicit length 32 takes in its terminating zero, which
  // belongs to the compared bytes.
  EXPECT_EQ(bytes_at(img, 0x2010, 32), std::string("<< Vesk Bootstrap Image Info >>", 32));
  EXPECT_EQ(rd32(img, 0x2030), 0u);
  EXPECT_EQ(rd32(img, 0x2034), 2u);   // post_processed
  EXPECT_EQ(rd32(img, 0x2038), 3u);
  EXPECT_EQ(rd32(img, 0x203c), 0u);
  EXPECT_EQ(rd64(img, 0x2040), 0u);        // start_addr: image-relative
  EXPECT_EQ(rd64(img, 0x2048), 0x2600u);   // loader_end
  EXPECT_EQ(rd64(img, 0x2050), 0x3000u);   // payload_start
  EXPECT_EQ(rd64(img, 0x2058), 0u);        // opt_addr
  // The attribute list ends at 0x3000 + 37 = 0x3025, and the header starts at the next multiple of
  // 8.
  EXPECT_EQ(rd64(img, 0x2060), 0x3028u);   // mod_header_offset
  EXPECT_EQ(rd64(img, 0x2068), 0x3000u);   // attr_offset
}

TEST_F(Zqimage_layout, ImageAttributeList)
{
  // Each entry holds the lengths of its name and value in its second and third byte, then both
  // texts without terminators: 6 and 6 for "zqi:PT" and "zynqmp". The sum is 4 + 15 + 12 + 5 + 1 =
  // 37 bytes. The last zero is appended as a std::string, because a plain literal would end before
  // it.
  std::string const expected = std::string("ATTR", 4) + "\x80\x06\x06" "zqi:PT" "zynqmp"
                               + "\x80\x08\x01" "zqi:uefi" "y" + "\x80\x01\x01" "kv" + std::string(1, '\0');
  ASSERT_EQ(expected.size(), 37u);
  EXPECT_EQ(bytes_at(img, 0x3000, 37), expected);
  EXPECT_EQ(bytes_at(img, 0x3025, 3), std::string(3, '\0'));  // up to the header's 8-byte boundary
}

TEST_F(Zqimage_layout, DirectoryHeader)
{
  EXPECT_EQ(bytes_at(img, 0x3028, 32), "<< Vesk-bootstrap-modinfo-hdr >>");
  EXPECT_EQ(rd32(img, 0x3048), 4u);             // num_mods
  EXPECT_EQ(rd32(img, 0x304c), 0u);
  // Offsets in the header count from the header itself, not from the start of the image: 0x3028 +
  // 56 = 0x3060 is the first record.
  EXPECT_EQ(rd64(img, 0x3050), 0x31f0u - 0x3028);  // cmdline_ofs
  EXPECT_EQ(rd64(img, 0x3058), 56u);            // mods_ofs
  EXPECT_EQ(str_at(img, 0x31f0), "boot -x");
}

TEST_F(Zqimage_layout, ModuleAttributeListIsTheSixteenByteNodesExample)
{
  // The bytes are "ATTR", 0x80, the lengths 5 and 3, "nodes", "0-1" and a closing zero: 4 + 3 + 5
  // + 3 + 1 = 16. They fill the space between the last record's end at 0x31e0 and the loader's
  // command line at 0x31f0.
  Bytes const nodes = { 0x41, 0x54, 0x54, 0x52, 0x80, 0x05, 0x03, 0x6E, 0x6F, 0x64, 0x65, 0x73, 0x30, 0x2D, 0x31, 0x00 };
  EXPECT_EQ(Bytes(img.begin() + 0x31e0, img.begin() + 0x31f0), nodes);
  EXPECT_EQ(rd64(img, 0x3060 + 0x58), 0x31e0u - 0x3060);  // kernel's attr_ofs
  for (uint64_t rec : { 0x30c0, 0x3120, 0x3180 })
    EXPECT_EQ(rd64(img, rec + 0x58), 0u) << "no attributes: the offset points at the record's magic";
}

// One row of expected values for a module. All positions are offsets from the start of the image;
// the test subtracts `rec` where the record stores a relative one. `content` points at a member of
// the fixture and is not owned.
struct Expected_record
{
  uint64_t rec, flags, data;
  Bytes const *content;
  uint64_t name, cmdline, digest1, digest2;
  char const *name_text, *cmdline_text;
};

TEST_F(Zqimage_layout, RecordsStringsAndData)
{
  // The strings follow each other without padding, each with its zero: "k.bin" at 0x31f8 takes 6
  // bytes, "k.bin -a" at 0x31fe takes 9, and each digest takes 33, so the pager's name starts at
  // 0x3249. Module data start on 0x1000 boundaries: the kernel's 0x6090 bytes end at 0xa090, so
  // the pager goes to 0xb000.
  Expected_record const table[] = {
    { 0x3060, 1, 0x4000, &kernel, 0x31f8, 0x31fe, 0x3207, 0x3228, "k.bin", "k.bin -a" },
    { 0x30c0, 2, 0xb000, &pager, 0x3249, 0x324f, 0x3255, 0x3276, "p.bin", "p.bin" },
    { 0x3120, 3, 0xc000, &root, 0x3297, 0x329c, 0x32a5, 0x32c6, "root", "root x y" },
    { 0x3180, 0, 0xd000, &file, 0x32e7, 0x32ed, 0x32f3, 0x3314, "f.txt", "f.txt" },
  };
  for (Expected_record const &e : table)
    {
      SCOPED_TRACE(e.name_text);
      EXPECT_EQ(bytes_at(img, e.rec, 32), "<< Vesk-bootstrap-modinfo-mod >>");
      EXPECT_EQ(rd64(img, e.rec + 0x20), e.flags);
      // For the kernel this is 0x4000 - 0x3060 = 0xfa0. The string offsets below count from their
      // own record in the same way.
      EXPECT_EQ(rd64(img, e.rec + 0x28), e.data - e.rec);
      EXPECT_EQ(rd32(img, e.rec + 0x30), e.content->size());
      EXPECT_EQ(rd32(img, e.rec + 0x34), e.content->size());
      EXPECT_EQ(rd64(img, e.rec + 0x38), e.name - e.rec);
      EXPECT_EQ(rd64(img, e.rec + 0x40), e.cmdline - e.rec);
      EXPECT_EQ(rd64(img, e.rec + 0x48), e.digest1 - e.rec);
      EXPECT_EQ(rd64(img, e.rec + 0x50), e.digest2 - e.rec);
      EXPECT_EQ(str_at(img, e.name), e.name_text);
      EXPECT_EQ(str_at(img, e.cmdline), e.cmdline_text);
      // The first digest is the same text in all four records, whatever the module holds; only the
      // second one follows the content.
      EXPECT_EQ(str_at(img, e.digest1), "d41d8cd98f00b204e9800998ecf8427e");
      EXPECT_EQ(str_at(img, e.digest2), md5(*e.content));
      EXPECT_EQ(Bytes(img.begin() + e.data, img.begin() + e.data + e.content->size()), *e.content);
    }
  // well-known digests, so that the library call above is checked too
  EXPECT_EQ(str_at(img, 0x32c6), "0cc175b9c0f1b6a831c399e269772661");  // "a"
  EXPECT_EQ(str_at(img, 0x3314), "9e107d9d372bb6826bd81d3542a419d6");  // the fox
  // The last digest starts at 0x3314 and takes 33 bytes with its zero, which gives 0x3335.
  for (size_t i = 0x3335; i < 0x4000; ++i)
    ASSERT_EQ(img[i], 0) << "behind the strings, offset " << i;
  for (size_t i = 0xd02b; i < img.size(); ++i)
    ASSERT_EQ(img[i], 0) << "padding behind the last module, offset " << i;
}

TEST_F(Zqimage_layout, PeHeaderCoversTheWholeFile)
{
  uint32_t const opt = Fake_loader::opt, data = Fake_loader::data_hdr, text = Fake_loader::text_hdr;
  // The image size in memory is the file's 0xd200 rounded up to a multiple of 0x1000, while the
  // data section's sizes below end exactly at the end of the file.
  EXPECT_EQ(rd32(img, opt + pe32::opt_size_of_image), 0xe000u);
  EXPECT_EQ(rd32(img, data + pe32::sec_virtual_size), 0xd200u - 0x2000);
  EXPECT_EQ(rd32(img, data + pe32::sec_virtual_address), 0x2000u);
  EXPECT_EQ(rd32(img, data + pe32::sec_raw_size), 0xd200u - 0x2000);   // a multiple of 0x200
  EXPECT_EQ(rd32(img, data + pe32::sec_raw_ptr), 0x2000u);
  EXPECT_EQ(rd32(img, opt + pe32::size_of_init_data), 0xd200u - 0x2000);
  EXPECT_EQ(rd32(img, opt + pe32::size_of_code), 0x1000u);   // unchanged
  EXPECT_EQ(rd32(img, opt + pe32::checksum), 0u);   // no checksum before, none after
  EXPECT_EQ(bytes_at(img, text, pe32::section_size), bytes_at(loader, text, pe32::section_size));
  Bytes head(img.begin(), img.begin() + 0x1000), orig(loader.begin(), loader.begin() + 0x1000);
  // The four fields that may differ are zeroed in both copies, 4 bytes each, so the comparison
  // below catches a change in any other byte of the first 0x1000, the checksum included.
  for (uint64_t off : { opt + pe32::size_of_init_data, opt + pe32::opt_size_of_image, data + pe32::sec_virtual_size,
                        data + pe32::sec_raw_size })
    for (int i = 0; i < 4; ++i)
      head[off + i] = orig[off + i] = 0;
  EXPECT_EQ(head, orig) << "only the sizes change in the header";
}

TEST_F(Zqimage_layout, VerifyAndListAcceptIt)
{
  Outcome v = tool({ "verify", s.path("out.efi") });
  EXPECT_EQ(v.status, 0);
  EXPECT_EQ(v.out, s.path("out.efi") + ": ok, 4 modules, all digests match\n");
  EXPECT_EQ(v.err, "");
  // the digest column: "-" without --check (no data read), the digests' state with it
  for (char const *state : { "-   ", "ok  " })
    {
      // The expected column text also picks the command: "ok  " runs list with --check, "-   "
      // without it. Both are padded to four characters, so the rows differ in nothing else.
      bool const check = state[0] == 'o';
      SCOPED_TRACE(state);
      Outcome l = check ? tool({ "list", "--check", s.path("out.efi") }) : tool({ "list", s.path("out.efi") });
      EXPECT_EQ(l.status, 0);
      EXPECT_EQ(l.err, "");
      EXPECT_EQ(l.out, std::string("loader command line: \"boot -x\"\n"
                                   "image attributes: zqi:PT=\"zynqmp\" zqi:uefi=\"y\" k=\"v\"\n"
                                   "signature: unsigned\n"
                                   "modules: 4\n"
                                   "idx kind           size md5  name, command line, attributes\n")
                         + "  0 kernel        24720 " + state + " k.bin \"k.bin -a\" nodes=\"0-1\"\n"
                         + "  1 mempgr         4096 " + state + " p.bin \"p.bin\"\n"
                         + "  2 roottask          1 " + state + " root \"root x y\"\n"
                         + "  3 module           43 " + state + " f.txt \"f.txt\"\n");
    }
}

}

namespace {

// The image as write_image hands it over, from any number of threads.
struct Collected : zqimage::Output_file
{
  // Grows to the furthest end written so far. Bytes that no call has covered stay zero from the
  // resize, so the pieces may arrive in any order.
  Bytes bytes;
  std::mutex lock;
  void write_at(uint64_t offset, uint8_t const *data, size_t size) override
  {
    // The lock covers the copy as well as the resize: growing may move the storage, which would
    // invalidate the place another thread is copying to.
    std::lock_guard<std::mutex> hold(lock);
    if (bytes.size() < offset + size)
      bytes.resize(offset + size);
    std::copy(data, data + size, bytes.begin() + ptrdiff_t(offset));
  }
};

}

// Modules hashed and written on several threads make the bytes of the one-thread build: the
// digests in their records, the PE checksum over all of them, the zeros between them; and so
// does the command, which writes the file on all cores.
TEST(Zqimage_threads, SameBytesOnAnyNumberOfThreads)
{
  Scratch s;
  Fake_loader fl;
  fl.checksum = 1;  // the loader has one: the build sets it over the whole file
  s.write("loader.efi", fl.make());
  std::string manifest = "cmdline boot\n";
  // Sizes on and just past a 0x1000 boundary, exactly one piece, and several pieces with a rest of
  // 7 bytes. The 21 modules go through the seven sizes three times.
  size_t const sizes[] = { 1, 0x1000, 0x1001, 3 * zqimage::piece_size + 7, 43, zqimage::piece_size, 0x6090 };
  for (unsigned i = 0; i < 21; ++i)
    {
      std::string const name = "m" + std::to_string(i);
      s.write(name, pattern(sizes[i % std::size(sizes)], uint8_t(i + 1)));
      manifest += (i == 0 ? "kernel " : "module ") + s.path(name) + "\n";
    }
  s.write("m.txt", manifest);
  zqimage::Manifest const m = zqimage::read_manifest(s.path("m.txt"));
  std::vector<zqimage::Input_file> const files = zqimage::open_modules(m);
  Bytes const loader = s.read("loader.efi");

  // The loader, manifest and opened files are shared by all builds, so the thread count is the
  // only input that changes.
  auto built_on = [&](unsigned threads) {
    Collected out;
    zqimage::write_image(loader, "loader.efi", m, zqimage::module_data_of(files), "zynqmp", out, threads);
    return out.bytes;
  };
  // The one-thread build is the reference for all others, so its checksum is first compared with a
  // separately computed one; otherwise a checksum wrong in every build would go unnoticed.
  Bytes const one = built_on(1);
  EXPECT_EQ(rd32(one, Fake_loader::opt + pe32::checksum), reference_checksum(one));
  for (unsigned threads : { 2u, 5u, 64u, 0u })
    {
      SCOPED_TRACE(threads);
      EXPECT_TRUE(built_on(threads) == one);
    }
  // The command gets no thread count and no "zynqmp" argument, yet its file has to equal the image
  // collected in memory.
  Outcome r = tool({ "build", "-q", "--loader", s.path("loader.efi"), "-o", s.path("out.efi"), s.path("m.txt") });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(s.read("out.efi") == one);
}
