// Attribute lists as the tool writes and reads them, and the 'nodes' check.
#include "support.h"

#include "attrs.h"

using namespace zqimage_test;
using zqimage::Attr;

namespace {

TEST(Zqimage_attrs, Encoding)
{
  // Bits 0-1 of a tag select the width of the key length and bits 2-3 that of the value length, 1,
  // 2, 4 or 8 bytes: 0x84 means one byte for the key, two for the value. Lengths are
  // little-endian. The explicit string sizes keep the embedded NULs, at which a bare literal would
  // be cut.
  struct
  {
    std::vector<Attr> attrs;
    std::string bytes;
  } const table[] = {
    { {}, std::string("ATTR\0", 5) },
    { { { "nodes", "0-1" } }, std::string("ATTR\x80\x05\x03nodes0-1\0", 16) },
    { { { "reloc", "" } }, std::string("ATTR\x80\x05\x00reloc\0", 13) },
    // a value of 256 bytes needs a two-byte length: tag 0x84
    { { { "k", std::string(256, 'v') } }, std::string("ATTR\x84\x01\x00\x01k", 9) + std::string(256, 'v') + '\0' },
    // a key of 0x10000 bytes needs a four-byte length: tag 0x82
    { { { std::string(0x10000, 'k'), "v" } },
      std::string("ATTR\x82\x00\x00\x01\x00\x01", 10) + std::string(0x10000, 'k') + "v" + '\0' },
  };
  for (auto const &t : table)
    {
      Bytes b = zqimage::encode_attrs(t.attrs);
      EXPECT_EQ(std::string(b.begin(), b.end()), t.bytes);
      std::string fault;
      auto back = zqimage::decode_attrs(b, 0, fault);
      ASSERT_TRUE(back) << fault;
      EXPECT_EQ(back->attrs, t.attrs);
      // The end counts the terminating zero byte, so a lone list spans the whole buffer.
      EXPECT_EQ(back->end, b.size());
    }
}

TEST(Zqimage_attrs, DecodingWiderTagsAndStopping)
{
  // tag 0x85: two-byte key and value lengths; tag 0x8f: eight-byte lengths; a tag without
  // bit 7 ends the list whatever follows
  std::string raw = std::string("xxATTR\x85\x01\x00\x01\x00" "ab" "\x8f", 14) + std::string("\x01\0\0\0\0\0\0\0", 8)
                    + std::string("\x01\0\0\0\0\0\0\0", 8) + "cd" + "\x7f" "junk";
  // Decoding starts at offset 2, behind "xx", so positions must be relative to the file and not to
  // the list.
  Bytes b(raw.begin(), raw.end());
  std::string fault;
  auto l = zqimage::decode_attrs(b, 2, fault);
  ASSERT_TRUE(l) << fault;
  EXPECT_EQ(l->attrs, (std::vector<Attr>{ { "a", "b" }, { "c", "d" } }));
  // The 0x7f terminator is consumed; only "junk" stays behind the end.
  EXPECT_EQ(l->end, raw.size() - 4);
}

TEST(Zqimage_attrs, DecodingNeverReadsPastTheFile)
{
  struct
  {
    std::string bytes;
    uint64_t off;
    // Truncation anywhere, even of just the terminator, gives the same fault, which names the
    // start of the list. In the last row off + 4 would wrap to 2, so a bounds check must not rely
    // on that sum.
    std::string fault;
  } const table[] = {
    { "ATT", 0, "no \"ATTR\" magic at 0x0" },
    { "ATTR", 0, "attribute list at 0x0 runs past the end of the file" },
    { "ATTR\x80\x05", 0, "attribute list at 0x0 runs past the end of the file" },
    { "ATTR\x80\x05\x03nodes0-", 0, "attribute list at 0x0 runs past the end of the file" },
    { "ATTR\x80\x05\x03nodes0-1", 0, "attribute list at 0x0 runs past the end of the file" },
    // a length that would wrap the position around
    { std::string("ATTR\x8c\x00\xff\xff\xff\xff\xff\xff\xff\xff", 14), 0,
      "attribute list at 0x0 runs past the end of the file" },
    { "ATTR", 1, "no \"ATTR\" magic at 0x1" },
    { "ATTR", ~0ull - 1, "no \"ATTR\" magic at 0xfffffffffffffffe" },
  };
  for (auto const &t : table)
    {
      Bytes b(t.bytes.begin(), t.bytes.end());
      std::string fault;
      EXPECT_FALSE(zqimage::decode_attrs(b, t.off, fault));
      EXPECT_EQ(fault, t.fault);
    }
}

TEST(Zqimage_attrs, NodesValues)
{
  struct
  {
    std::string value;
    bool valid;
    char const *bad;
  } const table[] = {
    { "", true, "" },       { "0", true, "" },     { "1:3", true, "" },   { "0-3", true, "" },
    { "2-5:8", true, "" },  { "-4", true, "" },    { "4-", true, "" },    { "1::2", true, "" },
    { "1:", true, "" },     { "99999999999", true, "" },
    { "x", false, "x" },    { "1-2-3", false, "1-2-3" }, { " 1", false, " 1" }, { "1:x:2", false, "x" },
    { "1-a", false, "1-a" },
    // the loader reads the value up to its first NUL
    { std::string("1:2\0x", 5), true, "" }, { std::string("1\0", 2), true, "" },
    { std::string("x\0" "1", 3), false, "x" },
  };
  for (auto const &t : table)
    {
      std::string bad;
      EXPECT_EQ(zqimage::nodes_value_valid(t.value, bad), t.valid) << t.value;
      EXPECT_EQ(bad, t.bad) << t.value;
    }
}

}
