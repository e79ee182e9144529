#pragma once
// Helpers of the image tool's tests: a scratch folder, a small flat PE32+ loader, file access,
// MD5 straight from the library, and running the tool's command line in-process.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nettle/md5.h>

#include "attrs.h"
#include "boot_modules/pe32.h"
#include "cli.h"

namespace zqimage {
inline void PrintTo(Attr const &a, std::ostream *os) { *os << '{' << a.key << '=' << a.value << '}'; }
}

namespace zqimage_test {

using Bytes = std::vector<uint8_t>;

inline uint32_t rd32(Bytes const &b, uint64_t off)
{
  return uint32_t(b.at(off)) | uint32_t(b.at(off + 1)) << 8 | uint32_t(b.at(off + 2)) << 16
         | uint32_t(b.at(off + 3)) << 24;
}
inline uint64_t rd64(Bytes const &b, uint64_t off) { return rd32(b, off) | uint64_t(rd32(b, off + 4)) << 32; }
inline uint16_t rd16(Bytes const &b, uint64_t off) { return uint16_t(b.at(off) | b.at(off + 1) << 8); }
inline void wr32(Bytes &b, uint64_t off, uint32_t v)
{
  for (int i = 0; i < 4; ++i)
    b.at(off + i) = uint8_t(v >> (8 * i));
}
inline void wr64(Bytes &b, uint64_t off, uint64_t v)
{
  wr32(b, off, uint32_t(v));
  wr32(b, off + 4, uint32_t(v >> 32));
}
inline std::string str_at(Bytes const &b, uint64_t off)
{
  std::string s;
  while (b.at(off))
    s += char(b[off++]);
  return s;
}
inline std::string bytes_at(Bytes const &b, uint64_t off, size_t n)
{
  return std::string(b.begin() + off, b.begin() + off + n);
}

inline std::string md5(Bytes const &data)
{
  md5_ctx c;
  md5_init(&c);
  md5_update(&c, data.size(), data.data());
  uint8_t d[MD5_DIGEST_SIZE];
  md5_digest(&c, sizeof d, d);
  char out[33];
  for (int i = 0; i < 16; ++i)
    std::snprintf(out + 2 * i, 3, "%02x", d[i]);
  return out;
}

// A flat PE32+ image as the loader's build makes it: headers up to 0x1000, .text at 0x1000
// (0x1000 bytes), .data at 0x2000 holding the info block's magic at 0x2010; file offset =
// image offset, FileAlignment 0x200, SectionAlignment 0x1000.
struct Fake_loader
{
  uint32_t data_raw = 0x600;   // .data bytes in the file (the file ends behind them)
  uint32_t data_vsize = 0;     // 0: as data_raw; above it: zero-initialised data behind the file
  uint32_t checksum = 0;
  uint32_t security_size = 0;
  uint32_t data_raw_ptr = 0x2000;
  std::vector<uint32_t> magics = { 0x2010 };
  std::vector<std::string> boards;  // board records (src/board_record.h) at 0x2200, 0x2240, ...

  static constexpr uint32_t pe = 0x40, opt = pe + pe32::opt, sections = opt + 0xa0, text_hdr = sections,
                            data_hdr = sections + pe32::section_size;

  Bytes make() const
  {
    Bytes b(0x2000 + data_raw, 0);
    b[0] = 'M';
    b[1] = 'Z';
    wr32(b, pe32::lfanew, pe);
    std::memcpy(&b[pe], "PE\0\0", 4);
    b[pe + 4] = 0x64, b[pe + 5] = 0xaa;  // machine: AArch64
    b[pe + pe32::coff_sections] = 2;
    b[pe + pe32::coff_opt_size] = 0xa0;
    b[pe + 22] = 0x06, b[pe + 23] = 0x02;   // characteristics
    b[opt] = uint8_t(pe32::opt_magic), b[opt + 1] = uint8_t(pe32::opt_magic >> 8);
    wr32(b, opt + pe32::size_of_code, 0x1000);
    wr32(b, opt + pe32::size_of_init_data, data_raw);
    wr32(b, opt + pe32::entry_point, 0x1000);
    wr32(b, opt + pe32::base_of_code, 0x1000);
    wr32(b, opt + pe32::section_alignment, 0x1000);
    wr32(b, opt + pe32::file_alignment, 0x200);
    wr32(b, opt + pe32::opt_size_of_image, (0x2000 + std::max(data_raw, data_vsize) + 0xfff) & ~0xfffu);
    wr32(b, opt + pe32::size_of_headers, 0x1000);
    wr32(b, opt + pe32::checksum, checksum);
    b[opt + pe32::subsystem] = 10;   // EFI application
    wr32(b, opt + pe32::num_rva_and_sizes, 6);
    wr32(b, opt + pe32::security_dir + 4, security_size);
    std::memcpy(&b[text_hdr], ".text", 5);
    wr32(b, text_hdr + pe32::sec_virtual_size, 0x1000);
    wr32(b, text_hdr + pe32::sec_virtual_address, 0x1000);
    wr32(b, text_hdr + pe32::sec_raw_size, 0x1000);
    wr32(b, text_hdr + pe32::sec_raw_ptr, 0x1000);
    wr32(b, text_hdr + pe32::sec_characteristics, 0x60000020);
    std::memcpy(&b[data_hdr], ".data", 5);
    wr32(b, data_hdr + pe32::sec_virtual_size, data_vsize ? data_vsize : data_raw);
    wr32(b, data_hdr + pe32::sec_virtual_address, 0x2000);
    wr32(b, data_hdr + pe32::sec_raw_size, data_raw);
    wr32(b, data_hdr + pe32::sec_raw_ptr, data_raw_ptr);
    wr32(b, data_hdr + pe32::sec_characteristics, 0xc0000040);
    for (uint32_t m : magics)
      std::memcpy(&b[m], "<< Vesk Bootstrap Image Info >>", 32);  // with its NUL
    for (size_t i = 0; i < boards.size(); ++i)
      {
        std::memcpy(&b[0x2200 + 64 * i], "<< Zq Bootstrap Loader Board >>", 32);
        std::memcpy(&b[0x2220 + 64 * i], boards[i].data(), std::min<size_t>(boards[i].size(), 32));
      }
    for (size_t i = 0x1000; i < 0x2000; i += 4)
      wr32(b, i, 0xd503201f);  // code: nop
    return b;
  }
};

// The PE checksum: 16-bit words summed with end-around carry, the checksum field skipped,
// then the file length added.
inline uint32_t reference_checksum(Bytes const &b)
{
  uint32_t const field = Fake_loader::opt + pe32::checksum;
  uint64_t sum = 0;
  for (size_t i = 0; i + 1 < b.size(); i += 2)
    if (i != field && i != field + 2)
      {
        sum += rd16(b, i);
        sum = (sum & 0xffff) + (sum >> 16);
      }
  return uint32_t(sum + b.size());
}

// A scratch folder, removed at the end of the test.
class Scratch
{
public:
  Scratch()
  {
    std::string tmpl = (std::filesystem::temp_directory_path() / "zqimage-test.XXXXXX").string();
    if (!mkdtemp(tmpl.data()))
      throw std::runtime_error("mkdtemp");
    dir_ = tmpl;
  }
  ~Scratch() { std::filesystem::remove_all(dir_); }
  Scratch(Scratch const &) = delete;

  std::string path(std::string const &name) const { return (dir_ / name).string(); }
  std::string const dir() const { return dir_.string(); }

  std::string write(std::string const &name, Bytes const &data) const
  {
    std::filesystem::create_directories(std::filesystem::path(path(name)).parent_path());
    std::ofstream f(path(name), std::ios::binary);
    f.write(reinterpret_cast<char const *>(data.data()), std::streamsize(data.size()));
    return path(name);
  }
  std::string write(std::string const &name, std::string const &text) const
  {
    return write(name, Bytes(text.begin(), text.end()));
  }
  Bytes read(std::string const &name) const
  {
    std::ifstream f(path(name), std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), {});
  }
  std::vector<std::string> entries() const
  {
    std::vector<std::string> names;
    for (auto const &e : std::filesystem::directory_iterator(dir_))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

private:
  std::filesystem::path dir_;
};

// The usage lines that every usage fault prints behind its reason.
inline std::string const tool_usage
  = "usage: zqimage build [--loader LOADER.efi] -o OUT.efi [--board NAME] [--ram SIZE] [--memory-map MAP] [--el 1|2] [--sign-key KEY.pem --sign-cert CERT.pem] [--strict] [-q] MANIFEST\n"
    "       zqimage sign --key KEY.pem --cert CERT.pem [--pass SOURCE] [-o OUT.efi] IMAGE\n"
    "       zqimage list [--json] [--check] IMAGE\n"
    "       zqimage verify [--cert CERT.pem] IMAGE\n"
    "       zqimage extract IMAGE (INDEX | NAME | --index N | --name NAME) -o FILE\n"
    "       zqimage extract --all IMAGE -o DIR\n"
    "       zqimage check [--board NAME] [--ram SIZE] [--memory-map MAP] [--el 1|2] [--json FILE] [--svg FILE] IMAGE\n"
    "       zqimage pcr [--bank BANK,...] IMAGE\n"
    "       zqimage --help | --version | COMMAND --help\n";

struct Outcome
{
  int status;
  std::string out, err;
};

inline Outcome tool(std::vector<std::string> const &args)
{
  std::ostringstream out, err;
  int status = zqimage::run(args, out, err);
  return { status, out.str(), err.str() };
}

inline Bytes pattern(size_t n, uint8_t seed)
{
  Bytes b(n);
  for (size_t i = 0; i < n; ++i)
    b[i] = uint8_t(seed + i * 7 + (i >> 8));
  return b;
}

inline std::vector<std::string> lines(std::string const &text)
{
  std::vector<std::string> v;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);)
    v.push_back(l);
  return v;
}

// The system that the layout and verify tests share: a kernel of 0x6090 bytes with a 'nodes'
// attribute, a pager of one page, a root task of one byte renamed "root", a text file.
//   0x3000 image attribute list (37 bytes)    0x3028 header      0x3060 records (4 x 96)
//   0x31e0 the kernel's attribute list (16)   0x31f0 strings ... 0x3335
//   0x4000 kernel (0x6090)  0xb000 pager (0x1000)  0xc000 root task (1)  0xd000 file (43)
//   0xd02b end of the last module, padded to 0xd200 (FileAlignment)
struct Sample_system
{
  static constexpr char fox[] = "The quick brown fox jumps over the lazy dog";
  Bytes loader = Fake_loader().make();  // 0x2600 bytes
  Bytes kernel = pattern(0x6090, 1), pager = pattern(0x1000, 2), root = { 'a' };
  Bytes file = Bytes(fox, fox + sizeof fox - 1);

  // Writes the inputs into `s`, builds s.path("out.efi") and returns its bytes.
  Bytes build(Scratch const &s) const
  {
    s.write("loader.efi", loader);
    s.write("mods/k.bin", kernel);
    s.write("mods/p.bin", pager);
    s.write("r.bin", root);
    s.write("f.txt", file);
    s.write("m.txt", "# test system\n"
                     "cmdline boot -x\n"
                     "image-attr k v\n"
                     "kernel mods/k.bin -a\n"
                     "  attr nodes 0-1\n"
                     "mempgr mods/p.bin\n"
                     "roottask r.bin x y\n"
                     "  name root\n"
                     "module f.txt\n");
    Outcome r = tool({ "build", "--loader", s.path("loader.efi"), "-o", s.path("out.efi"), s.path("m.txt") });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "idx kind           size md5                              name\n"
                     "  0 kernel        24720 " + md5(kernel) + " k.bin\n"
                     "  1 mempgr         4096 " + md5(pager) + " p.bin\n"
                     "  2 roottask          1 " + md5(root) + " root\n"
                     "  3 module           43 " + md5(file) + " f.txt\n"
                     + s.path("out.efi") + ": 4 modules, 53760 bytes\n");
    EXPECT_EQ(r.err, "");
    return s.read("out.efi");
  }
};

}
