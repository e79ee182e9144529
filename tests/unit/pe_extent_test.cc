// The loader's reader of its own PE/COFF header (pe_extent): SizeOfImage, and how far the
// firmware filled the image from the file (the highest section's copied bytes), or nothing for
// a header it cannot trust.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "boot_modules/pe_extent.h"
#include "pe_stand_in.h"

namespace {

constexpr uint64_t Image_size = 0x8000;

struct Header_case
{
  char const *what;
  std::function<void(std::vector<unsigned char> &)> spoil;   // after the stand-in is written
  uint64_t readable;                                         // bytes the reader may look at
  Pe_extent want;
};

void put16(std::vector<unsigned char> &b, uint64_t at, uint16_t v) { std::memcpy(&b[at], &v, 2); }
void put32(std::vector<unsigned char> &b, uint64_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); }

// the stand-in's layout: the PE signature at 0x40, its one section entry behind the optional
// header
constexpr uint64_t Pe = 0x40, Opt = Pe + pe32::opt, Section = Opt + zq_test::pe_opt_header_size;

TEST(Pe_extent, ReadsTheHeaderTheFirmwareLoads)
{
  // one section from 0x1000 whose bytes in the file reach to 0x6000 in an image of 0x8000
  Pe_extent const whole{ Image_size, 0x6000 }, none{ 0, 0 };
  std::vector<Header_case> const cases = {
    { "the stand-in", nullptr, Image_size, whole },
    { "VirtualSize below SizeOfRawData: only VirtualSize is copied",
      [](auto &b) { put32(b, Section + pe32::sec_virtual_size, 0x2000); }, Image_size, { Image_size, 0x3000 } },
    { "VirtualSize 0: all of SizeOfRawData",
      [](auto &b) { put32(b, Section + pe32::sec_virtual_size, 0); }, Image_size, whole },
    { "a section beyond SizeOfImage: cut at SizeOfImage",
      [](auto &b) { put32(b, Section + pe32::sec_raw_size, 0x9000); put32(b, Section + pe32::sec_virtual_size, 0); },
      Image_size, { Image_size, Image_size } },
    { "a second, higher section counts",
      [](auto &b) {
        put16(b, Pe + pe32::coff_sections, 2);
        uint64_t const second = Section + pe32::section_size;
        put32(b, second + pe32::sec_virtual_address, 0x6000);
        put32(b, second + pe32::sec_raw_size, 0x1800);
      },
      Image_size, { Image_size, 0x7800 } },
    { "an empty section is not loaded",
      [](auto &b) { put32(b, Section + pe32::sec_raw_size, 0); put32(b, Section + pe32::sec_virtual_size, 0x4000); },
      Image_size, { Image_size, 0 } },
    { "no MZ", [](auto &b) { b[0] = 'X'; }, Image_size, none },
    { "the PE signature beyond the first page", [](auto &b) { put32(b, pe32::lfanew, pe32::lfanew_limit + 8); },
      Image_size, none },
    { "no PE signature", [](auto &b) { b[Pe] = 'X'; }, Image_size, none },
    { "a PE32 (not PE32+) optional header", [](auto &b) { put16(b, Opt, 0x10b); }, Image_size, none },
    { "too few readable bytes for SizeOfImage", nullptr, Opt + pe32::opt_size_of_image + 3, none },
    { "the section table outside the readable bytes", nullptr, Section + pe32::section_size - 1,
      { Image_size, 0 } },
    { "the section table beyond SizeOfImage",
      [](auto &b) { put32(b, Opt + pe32::opt_size_of_image, uint32_t(Section + pe32::section_size - 1)); },
      Image_size, { Section + pe32::section_size - 1, 0 } },
  };
  for (Header_case const &k : cases)
    {
      SCOPED_TRACE(k.what);
      std::vector<unsigned char> image(Image_size, 0);
      zq_test::write_pe_stand_in(reinterpret_cast<uint64_t>(image.data()), Image_size, 0x6000);
      if (k.spoil)
        k.spoil(image);
      Pe_extent const e = pe_extent(image.data(), k.readable);
      EXPECT_EQ(e.size_of_image, k.want.size_of_image);
      EXPECT_EQ(e.loaded, k.want.loaded);
    }
}

}
