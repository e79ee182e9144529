// The loader's module code on an image that the image tool built from the loader of the target
// build: both sides read and write the same bytes. Skipped when the tool or a target loader
// has not been built.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "bm_payload.h"
#include "boot_modules.h"
#include "harness.h"
#include "region.h"

using namespace bm_test;
namespace fs = std::filesystem;

namespace {

// Builds a boot image with the real image tool from four generated files and a manifest, then runs
// the loader's own module code on the result. Scratch holds the input and output files, and
// file_bytes can regenerate a module's contents whenever they are to be compared. The test finds
// the info block in the file, copies the image to a made-up load address and lets
// init_modules_infos adjust the addresses. It then walks directory, strings, data and attributes
// in storage order, and last reserves and lists the modules as for a kernel start.
Bytes read_file(fs::path const &p)
{
  std::ifstream f(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void write_file(fs::path const &p, Bytes const &b)
{
  std::ofstream f(p, std::ios::binary);
  f.write(reinterpret_cast<char const *>(b.data()), static_cast<std::streamsize>(b.size()));
}

// The bytes depend only on index and offset, so the test can compute the expected data again after
// the image was built and after the modules were moved, without keeping copies.
Bytes file_bytes(unsigned index, size_t size)
{
  Bytes b(size);
  for (size_t o = 0; o < size; ++o)
    b[o] = pattern(index, o);
  return b;
}

struct Scratch
{
  fs::path dir;
  Scratch()
  {
    // mkdtemp replaces the X's in place, so the template must be a writable array and not a string
    // literal.
    char t[] = "/tmp/zq-built-image.XXXXXX";
    dir = mkdtemp(t);
  }
  ~Scratch() { fs::remove_all(dir); }
};

// A string shorter than 32 characters fails at its NUL, so nothing behind its end is read; a
// longer one fails the check of s[32]. Upper-case digits are refused.
bool is_hex32(char const *s)
{
  for (int i = 0; i < 32; ++i)
    if (!((s[i] >= '0' && s[i] <= '9') || (s[i] >= 'a' && s[i] <= 'f')))
      return false;
  return s[32] == 0;
}

} // namespace

TEST(BootModulesZqimage, ToolImageReadByTheLoader)
{
  // (the image tool and the target builds as the build names them)
  fs::path const tool = ZQ_INPUT_ZQIMAGE;
  fs::path loader;
  // The first board with a loader wins, so zynqmp is preferred over none when both are built.
  for (char const *board : { "zynqmp", "none" })
    if (fs::exists(fs::path(ZQ_INPUT_LOADER_DIR) / board / "bootstrap.efi"))
      {
        loader = fs::path(ZQ_INPUT_LOADER_DIR) / board / "bootstrap.efi";
        break;
      }
  if (!fs::exists(tool) || loader.empty())
    GTEST_SKIP() << "needs build/host/zqimage and a target loader";

  Scratch s;
  // 0x5123 ends 0x123 bytes into its sixth page, while 0x1000 fills exactly one page; together
  // they cover both padded and unpadded starts of the following module.
  size_t const sizes[] = { 0x5123, 0x1000, 100, 5 };
  char const *const files[] = { "ostrel.elf", "mempgr.elf", "rt.elf", "data.txt" };
  for (unsigned i = 0; i < 4; ++i)
    write_file(s.dir / files[i], file_bytes(i, sizes[i]));
  // The stream is a temporary, closed at the end of this statement, so the manifest is complete on
  // disk before the tool runs. The indented lines apply to the module line above them: nodes to
  // mempgr, name and reloc to the root task.
  std::ofstream(s.dir / "manifest") << "# modules of the cross test\n"
                                       "cmdline bootstrap -modaddr 0x02000000\n"
                                       "kernel ostrel.elf -v -x\n"
                                       "mempgr mempgr.elf\n"
                                       "  attr nodes 0-1\n"
                                       "roottask rt.elf arg\n"
                                       "  name rt\n"
                                       "  attr reloc y\n"
                                       "module data.txt\n";
  fs::path const image = s.dir / "image.efi";
  std::string const cmd = tool.string() + " build --loader " + loader.string() + " -o "
                          + image.string() + " " + (s.dir / "manifest").string() + " >/dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  Bytes const file = read_file(image);

  // the loader's info block as the tool filled it
  std::string const magic = "<< Vesk Bootstrap Image Info >>";
  auto const at = std::search(file.begin(), file.end(), magic.begin(), magic.end());
  ASSERT_NE(at, file.end());
  uint64_t const info = static_cast<uint64_t>(at - file.begin());
  // A second match would leave open which block the loader uses, so the magic has to be unique in
  // the file.
  ASSERT_EQ(std::search(at + 1, file.end(), magic.begin(), magic.end()), file.end());

  // the firmware loads the image somewhere: here
  zq_test::Console_capture c;
  Module_memory m;
  uint64_t const base = Mem_base + 0x4000000;
  std::memcpy(reinterpret_cast<void *>(base), file.data(), file.size());
  std::memcpy(&image_info, file.data() + info, sizeof(Image_info));
  // Keep the block as the tool wrote it: init_modules_infos changes the addresses in image_info,
  // and the checks below compare the two.
  Image_info const filled = image_info;
  host_image_start = base;
  init_modules_infos();

  EXPECT_EQ(filled.post_processed, 2u);
  EXPECT_EQ(image_info.start_addr, base);
  // Unsigned arithmetic: should base lie below the linked address, delta wraps and the additions
  // below wrap back to the right address.
  uint64_t const delta = base - filled.start_addr;
  EXPECT_EQ(image_info.loader_end, filled.loader_end + delta);
  EXPECT_EQ(image_info.payload_start, filled.payload_start + delta);
  EXPECT_EQ(image_info.payload_start % 4096, 0u);
  // payload_start is an address and moves with the image, whereas attr_offset and
  // mod_header_offset count from the image's start and need no adjustment.
  EXPECT_EQ(image_info.payload_start, base + filled.attr_offset);
  EXPECT_EQ(std::memcmp(reinterpret_cast<void *>(image_info.payload_start), "ATTR", 4), 0);

  // directory header at the next multiple of 8, records right behind it
  uint64_t const h = reinterpret_cast<uint64_t>(mod_header);
  EXPECT_EQ(h, base + filled.mod_header_offset);
  EXPECT_GT(h, image_info.payload_start);
  EXPECT_EQ(std::memcmp(mod_header->magic, "<< Vesk-bootstrap-modinfo-hdr >>", 32), 0);
  ASSERT_EQ(mod_header->num_mods, 4u);
  EXPECT_EQ(mod_header->mods_ofs, 56u);

  // strings behind the records (and the module attribute lists): the loader's command line,
  // then name, command line, digests of every record
  uint64_t p = h + mod_header->cmdline_ofs;
  // The header takes 56 bytes and a record 96, so four records end at h + 440. Attribute lists may
  // come in between, hence no exact match.
  EXPECT_GE(p, h + 56 + 4 * 96);
  // Returns the string at p and moves p behind its NUL. The calls must therefore follow the
  // storage order; the argument is only a label for the reader.
  auto next_string = [&p](char const *) {
    char const *s = reinterpret_cast<char const *>(p);
    p += std::strlen(s) + 1;
    return s;
  };
  EXPECT_STREQ(next_string("loader command line"), "bootstrap -modaddr 0x02000000");
  char const *const names[] = { "ostrel.elf", "mempgr.elf", "rt", "data.txt" };
  char const *const cmdlines[] = { "ostrel.elf -v -x", "mempgr.elf", "rt arg", "data.txt" };
  uint64_t const kinds[] = { Kernel, Mempgr, Roottask, Plain };
  Boot_modules_image_mode mods;
  uint64_t previous_end = 0;
  for (unsigned i = 0; i < 4; ++i)
    {
      SCOPED_TRACE(i);
      Mod_info const *r = mod_info(i);
      EXPECT_EQ(std::memcmp(r->magic, "<< Vesk-bootstrap-modinfo-mod >>", 32), 0);
      EXPECT_EQ(r->kind(), kinds[i]);
      EXPECT_EQ(r->size, sizes[i]);
      EXPECT_EQ(r->size2, sizes[i]);
      // EXPECT_EQ on two char pointers compares addresses, which proves that the strings lie back
      // to back without gaps; EXPECT_STREQ then compares the text.
      EXPECT_EQ(r->name(), next_string("name"));
      EXPECT_STREQ(r->name(), names[i]);
      EXPECT_EQ(r->cmdline(), next_string("command line"));
      EXPECT_STREQ(r->cmdline(), cmdlines[i]);
      EXPECT_EQ(r->str(r->digest1_ofs), next_string("first digest"));
      // The first digest is the same text for all four modules although their data differ; the
      // second is checked for its form only.
      EXPECT_STREQ(r->str(r->digest1_ofs), "d41d8cd98f00b204e9800998ecf8427e");
      EXPECT_EQ(r->str(r->digest2_ofs), next_string("second digest"));
      EXPECT_TRUE(is_hex32(r->str(r->digest2_ofs)));

      // data on page boundaries in directory order, as written in the files
      Module md = mods.module(i);
      EXPECT_EQ(md.start % 4096, 0u);
      // end is exclusive, so a module may start exactly where the one before it ended, but not
      // earlier.
      EXPECT_GE(md.start, previous_end);
      previous_end = md.end;
      EXPECT_TRUE(std::equal(reinterpret_cast<uint8_t const *>(md.start),
                             reinterpret_cast<uint8_t const *>(md.end),
                             file_bytes(i, sizes[i]).begin()));
    }
  // By now p has passed the last digest's NUL, so mod_strings_end is the first address behind the
  // strings.
  EXPECT_EQ(mod_strings_end, p);
  // the last module ends the image (the file may carry the loader's file alignment behind it)
  EXPECT_LE(previous_end, base + file.size());
  EXPECT_LT(base + file.size() - previous_end, 0x1000u);

  // attributes of the modules
  Attr_value v;
  ASSERT_NE(mods.module(1).attrs, nullptr);
  // inside the reserved directory span
  EXPECT_GT(reinterpret_cast<uint64_t>(mods.module(1).attrs), h);
  EXPECT_LT(reinterpret_cast<uint64_t>(mods.module(1).attrs), mod_strings_end);
  ASSERT_TRUE(find_attr(mods.module(1).attrs, "nodes", &v));
  // The value is taken by its length, without relying on a NUL behind it.
  EXPECT_EQ(std::string(v.data, v.length), "0-1");
  EXPECT_EQ(mods.module(0).attrs, nullptr);
  EXPECT_FALSE(module_wants_reloc(mods.module(0)));
  EXPECT_TRUE(module_wants_reloc(mods.module(2)));
  EXPECT_EQ(mods.find_module(Kernel, 0), 0);
  EXPECT_EQ(mods.find_module(Mempgr, 1), 1);
  // The list "0-1" serves node 1 but not node 2. The root task has no nodes attribute and so is
  // found even for node 5.
  EXPECT_EQ(mods.find_module(Mempgr, 2), -1);
  EXPECT_EQ(mods.find_module(Roottask, 5), 2);

  // reserved, moved and listed for the kernel
  mods.reserve();
  EXPECT_EQ(regions.begin()->begin(), h);
  // Region ends are inclusive: p is one past the last NUL, so the directory's region ends at p -
  // 1.
  EXPECT_EQ(regions.begin()->end(), p - 1);
  zqutil_zqmod_info *mbi = mods.construct_mbi(Mem_base + 0x100000, Internal_module_list{});
  ASSERT_EQ(mbi->mods_count, 4u);
  auto const *e = reinterpret_cast<zqutil_zqmod_mod const *>(mbi->mods);
  // Data are compared once more because construct_mbi may have moved the modules; an overlapping
  // copy in the wrong order would show up here.
  for (unsigned k = 0; k < 4; ++k)
    {
      SCOPED_TRACE(k);
      EXPECT_STREQ(reinterpret_cast<char const *>(e[k].cmdline), cmdlines[k]);
      EXPECT_EQ(e[k].flags, kinds[k]);
      EXPECT_TRUE(std::equal(reinterpret_cast<uint8_t const *>(e[k].mod_start),
                             reinterpret_cast<uint8_t const *>(e[k].mod_end),
                             file_bytes(k, sizes[k]).begin()));
    }
}
