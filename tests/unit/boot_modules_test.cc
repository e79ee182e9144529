// The image info block, the module directory and the module attributes.

#include <gtest/gtest.h>

#include <set>

#include "bm_payload.h"
#include "boot_modules.h"
#include "harness.h"
#include "region.h"
#include "test_text.h"

using namespace bm_test;
using zq_test::Rebooted;

namespace {

// Each test gets a new fixture from gtest, but image_info, mod_header, mod_strings_end and
// regions, which the tests read, are globals outside it. The tests therefore write an image with
// b.write() and run init_modules_infos() before they look at the directory.
struct BootModules : ::testing::Test
{
  zq_test::Console_capture c;
  Module_memory m;
  Boot_modules_image_mode mods;
  Image_builder b;
};

// Copies the text up to its NUL. Image addresses are used directly as host pointers here, so the
// address has to lie in mapped memory and the string has to be terminated.
std::string str(uint64_t addr) { return reinterpret_cast<char const *>(addr); }

} // namespace

// --- image info block -----------------------------------------------------------------------

TEST_F(BootModules, InfoBlockIsRebasedToTheActualImageStart)
{
  struct Case
  {
    // Names the case in the failure output through SCOPED_TRACE.
    char const *what;
    uint64_t recorded_start; // relative to the image, or absolute when it is the image
    bool absolute;
    uint64_t opt_addr;
  } const cases[] = {
    { "image-relative fields", 0, false, 0 },
    { "fields computed for this very start", 0, true, 0x7000 },
    { "fields computed 1 MiB higher", 0x100000, true, 0 },
    { "image-relative with opt_addr", 0, false, 0x5000 },
  };
  for (Case const &k : cases)
    {
      SCOPED_TRACE(k.what);
      // An image-relative case records start 0, so the rebase adds the whole image address. In the
      // 1 MiB case the recorded start is image + 0x100000, and every rebased field has to come out
      // 0x100000 lower than it was written.
      b.recorded_start = k.absolute ? b.image + k.recorded_start : k.recorded_start;
      Layout l = b.write();
      // An opt_addr of 0 means there is none and has to stay 0 instead of becoming the image
      // address. Otherwise it counts from the recorded start like the other fields: 0x5000 with
      // start 0 must end as image + 0x5000.
      image_info.opt_addr = k.opt_addr ? b.recorded_start + k.opt_addr : 0;
      // An arbitrary mark, compared again after the call to show that the rebase leaves this field
      // alone.
      image_info.reserved0 = 0x11;
      init_modules_infos();

      EXPECT_EQ(image_info.start_addr, b.image);
      EXPECT_EQ(image_info.loader_end, b.image + b.loader_size);
      EXPECT_EQ(image_info.payload_start, l.payload);
      EXPECT_EQ(image_info.opt_addr, k.opt_addr ? b.image + k.opt_addr : 0);
      // not the loader's to change
      EXPECT_EQ(image_info.reserved0, 0x11u);
      EXPECT_EQ(image_info.post_processed, 2u);
      EXPECT_EQ(image_info.reserved1, 3u);
      // The two offsets count from the image start, so they hold wherever the image lies and must
      // not be rebased with the addresses.
      EXPECT_EQ(image_info.mod_header_offset, l.header - b.image);
      EXPECT_EQ(image_info.attr_offset, l.payload - b.image);
      EXPECT_EQ(reinterpret_cast<uint64_t>(mod_header), l.header);
      EXPECT_EQ(str(reinterpret_cast<uint64_t>(mod_header) + mod_header->cmdline_ofs),
                "bootstrap -modaddr 0x01100000");
    }
  EXPECT_EQ(c.text(), "");
}

TEST_F(BootModules, UnfilledInfoBlockStopsTheLoader)
{
  struct Case
  {
    char const *what;
    // Runs after b.write() on an otherwise valid block, so that one bad field alone has to cause
    // the stop. The value 0 - i wraps around, and adding the image start i during the rebase gives
    // 0. These two cases thus fail only if the check looks at the rebased address, not at the
    // stored one.
    void (*spoil)(uint64_t image);
  } const cases[] = {
    { "post_processed 0", [](uint64_t) { image_info.post_processed = 0; } },
    { "mod_header_offset 0", [](uint64_t) { image_info.mod_header_offset = 0; } },
    { "loader_end rebased to 0", [](uint64_t i) { image_info.loader_end = 0 - i; } },
    { "payload_start rebased to 0", [](uint64_t i) { image_info.payload_start = 0 - i; } },
  };
  for (Case const &k : cases)
    {
      SCOPED_TRACE(k.what);
      b.write();
      k.spoil(b.image);
      // A successful call elsewhere may have left a header address here. Clearing it lets the last
      // check of the loop show that the refused block did not set it.
      mod_header = nullptr;
      c.clear();
      // On the host a panic arrives as the exception Rebooted, which lets the loop go on with the
      // next case.
      EXPECT_THROW(init_modules_infos(), Rebooted);
      EXPECT_EQ(c.text(), panic_text("bootstrap ELF file post-processing did not run"));
      EXPECT_EQ(mod_header, nullptr);
    }
}

TEST_F(BootModules, MisalignedHeaderFailsTheAssertion)
{
  b.header_misalign = 4;
  b.add(Kernel, "ostrel");
  b.write();
  EXPECT_THROW(init_modules_infos(), Rebooted);
  EXPECT_EQ(zq_test::assertion_names(c.text()),
            assertion_text("src/boot_modules/directory.cc",
                           zq_test::source_line("src/boot_modules/directory.cc", "zq_assert((header & 7ul) == 0)"),
                           "init_modules_infos", "(header & 7ul) == 0"));
}

// --- directory ------------------------------------------------------------------------------

TEST_F(BootModules, ModulesAreDescribedByTheirRecords)
{
  b.add(Kernel, "ostrel", 0x1234);
  // Flags 9 are binary 1001: kind 1 in the low three bits, plus bit 3, which the kind has to
  // ignore.
  b.add(9, "flags-nine", 0x10, attr_list({ { "nodes", "0" } }), "flags-nine -x");
  // An empty attribute list is not the same as none. This module has the magic and an end byte, so
  // its attrs pointer is set, while the first module has no list and gets null.
  b.add(Roottask, "rt", 0x2000, attr_list({}));
  Layout l = b.write();
  init_modules_infos();

  ASSERT_EQ(mods.num_modules(), 3u);
  for (unsigned i = 0; i < 3; ++i)
    {
      SCOPED_TRACE(i);
      // The second argument is true for the middle module only; the expected description does not
      // depend on it.
      Module md = mods.module(i, i == 1);
      EXPECT_EQ(md.start, l.data[i]);
      EXPECT_EQ(md.end, l.data[i] + b.mods[i].size);
      EXPECT_EQ(reinterpret_cast<uint64_t>(md.name), l.name[i]);
      // The pointer handed out skips the four magic bytes, which is the form find_attr() takes.
      EXPECT_EQ(reinterpret_cast<uint64_t>(md.attrs), l.attrs[i] ? l.attrs[i] + 4 : 0);
    }
  // bits above bit 2 of the flags are not part of the kind
  EXPECT_EQ(mods.find_module(Kernel, 0), 0);
  EXPECT_EQ(mod_info(1)->kind(), 1u);
  EXPECT_EQ(str(reinterpret_cast<uint64_t>(mod_info(1)->cmdline())), "flags-nine -x");

  // a list is there only behind the magic
  Image_builder::put(l.attrs[2], "ATTX", 4);
  // No new init_modules_infos() is needed: module() looks at the magic in the image on each call.
  EXPECT_EQ(mods.module(2).attrs, nullptr);
}

TEST_F(BootModules, StringsEndFollowsTheHighestDirectoryString)
{
  b.add(Kernel, "ostrel").add(Mempgr, "mempgr");
  Layout l = b.write();
  init_modules_infos();
  EXPECT_EQ(mod_strings_end, l.strings_end);

  // Any directory string may be the highest. One placed below the header is refused: the
  // directory that stays reserved while the modules move begins at the header.
  uint64_t const high = l.strings_end + 0x40;
  uint64_t const low = b.image + 0x100;
  struct Case
  {
    char const *what;
    uint64_t field;  // the offset field to redirect
    // The loader's command line offset counts from the directory header, each module string from
    // its own record.
    uint64_t base;   // what it counts from
    // The text for a bad name gives just the index, since the name itself cannot be printed; the
    // later strings of a module are reported with its name.
    char const *refusal; // the message for the low string, up to its addresses
  } const cases[] = {
    { "loader command line", l.header + 0x28, l.header, "Loader command line" },
    { "name", l.record[0] + 0x38, l.record[0], "Module 0: name" },
    { "command line", l.record[1] + 0x40, l.record[1], "Module 1 'mempgr': command line" },
    { "first digest", l.record[0] + 0x48, l.record[0], "Module 0 'ostrel': first digest" },
    { "second digest", l.record[1] + 0x50, l.record[1], "Module 1 'mempgr': second digest" },
  };
  for (Case const &k : cases)
    {
      SCOPED_TRACE(k.what);
      // Writing the image again undoes the field that the previous case redirected.
      b.write();
      Image_builder::put_str(high, "high");
      Image_builder::put_str(low, "a low string in the loader");
      Image_builder::put64(k.field, high - k.base);
      init_modules_infos();
      // The end is exclusive: four letters and the NUL make 5 bytes.
      EXPECT_EQ(mod_strings_end, high + 5);

      // The target lies below the base, so the difference wraps to a huge unsigned offset; adding
      // the base wraps back to the low address.
      Image_builder::put64(k.field, low - k.base);
      c.clear();
      EXPECT_THROW(init_modules_infos(), Rebooted);
      char at[80];
      std::snprintf(at, sizeof at, " at %lx lies before the module directory header at %lx", low,
                    l.header);
      EXPECT_EQ(c.text(), panic_text(k.refusal + std::string(at)));
    }
}

TEST_F(BootModules, ReserveEntersDirectoryAndModules)
{
  b.add(Kernel, "ostrel", 0x3000).add(Mempgr, "mempgr", 0x10).add(Roottask, "rt", 0x6090);
  Layout l = b.write();
  init_modules_infos();
  mods.reserve();

  ASSERT_EQ(regions.count(), 4u);
  Region const *r = regions.begin();
  EXPECT_EQ(r[0].begin(), l.header);
  // Region ends are inclusive, while mod_strings_end is one past the last byte.
  EXPECT_EQ(r[0].end(), l.strings_end - 1); // the NUL of the last digest
  EXPECT_STREQ(r[0].name(), ".modinfo");
  EXPECT_EQ(r[0].type(), Region::Boot);
  EXPECT_EQ(r[0].sub_type(), 0);
  for (unsigned i = 0; i < 3; ++i)
    {
      SCOPED_TRACE(i);
      EXPECT_EQ(r[1 + i].begin(), l.data[i]);
      EXPECT_EQ(r[1 + i].end(), l.data[i] + b.mods[i].size - 1);
      // Compares pointers, not text: module regions have to carry this very name object, unlike
      // the directory's name above, which is compared as a string.
      EXPECT_EQ(r[1 + i].name(), mod_region_name);
      EXPECT_EQ(r[1 + i].type(), Region::Boot);
      // The sub-type holds the module's index, which ties a region back to its directory entry.
      EXPECT_EQ(r[1 + i].sub_type(), i);
      EXPECT_FALSE(r[1 + i].map_flag());
    }
  EXPECT_EQ(c.text(), "");
}

TEST_F(BootModules, ReserveRefusesAnEmptyModuleBeforeAddingAnything)
{
  // The empty module stands behind a valid one. Zero regions at the end therefore show that all
  // sizes are checked before the first region is added, not one by one while adding.
  b.add(Kernel, "ostrel").add(Mempgr, "empty pager", 0).add(Roottask, "rt");
  b.write();
  init_modules_infos();
  EXPECT_THROW(mods.reserve(), Rebooted);
  EXPECT_EQ(c.text(), panic_text("Module 1 'empty pager' empty, modules must not have zero size."));
  EXPECT_EQ(regions.count(), 0u);
}

TEST_F(BootModules, EmptyDirectory)
{
  Layout l = b.write();
  init_modules_infos();
  EXPECT_EQ(mods.num_modules(), 0u);
  for (unsigned kind = 0; kind < 4; ++kind)
    for (unsigned node : { 0u, 1u, 7u })
      EXPECT_EQ(mods.find_module(kind, node), -1);
  mods.reserve();
  ASSERT_EQ(regions.count(), 1u);
  EXPECT_STREQ(regions.begin()->name(), ".modinfo");
  EXPECT_EQ(regions.begin()->begin(), l.header);
  // Without modules the loader's command line is the last string. Its address plus its length is
  // the address of its NUL, the inclusive end of the region.
  EXPECT_EQ(regions.begin()->end(), l.cmdline + b.loader_cmdline.size());
}

TEST_F(BootModules, FindModuleByKindAndNode)
{
  struct Query
  {
    unsigned kind, node;
    // Index in directory order, or -1 if no module of this kind serves the node.
    int index;
    char const *output;
  };
  struct Case
  {
    char const *what;
    // Order matters, as the first module of the kind that serves the node wins. With 'nodes'
    // values "x" and "0", a query for node 1 reports x, goes on, finds that the second serves node
    // 0 alone, and gives -1.
    std::vector<std::pair<unsigned, char const *>> dir; // kind, 'nodes' value or null
    std::vector<Query> queries;
  } const cases[] = {
    { "two pagers without 'nodes': always the first",
      { { Kernel, nullptr }, { Mempgr, nullptr }, { Mempgr, nullptr } },
      { { Mempgr, 0, 1, "" }, { Mempgr, 5, 1, "" }, { Kernel, 0, 0, "" }, { Roottask, 0, -1, "" } } },
    { "a pager for node 1, then one for all",
      { { Mempgr, "1" }, { Mempgr, nullptr } },
      { { Mempgr, 0, 1, "" }, { Mempgr, 1, 0, "" }, { Mempgr, 2, 1, "" } } },
    { "a kernel that does not serve node 0",
      { { Kernel, "1-3" } },
      { { Kernel, 0, -1, "" }, { Kernel, 2, 0, "" } } },
    { "an invalid piece is reported per query and the search goes on",
      { { Roottask, "x" }, { Roottask, "0" } },
      { { Roottask, 0, 1, "Invalid 'nodes' range: x\n" },
        { Roottask, 1, -1, "Invalid 'nodes' range: x\n" } } },
    { "modules of another kind are not evaluated",
      { { Plain, "x" }, { Kernel, nullptr } },
      { { Kernel, 0, 1, "" } } },
    { "modules of another kind behind the kernel are not evaluated",
      { { Kernel, nullptr }, { Mempgr, "x" }, { Roottask, nullptr } },
      { { Roottask, 0, 2, "" } } },
  };
  for (Case const &k : cases)
    {
      SCOPED_TRACE(k.what);
      // A builder of its own for each case, because add() appends and the fixture's builder would
      // gather the modules of earlier cases.
      Image_builder d;
      for (auto const &[kind, nodes] : k.dir)
        d.add(kind, "m", 0x100, nodes ? attr_list({ { "nodes", nodes } }) : Bytes{});
      d.write();
      init_modules_infos();
      for (Query const &q : k.queries)
        {
          SCOPED_TRACE(testing::Message() << "kind " << q.kind << " node " << q.node);
          // Messages are expected anew for each query, so the text of the previous one has to go
          // first.
          c.clear();
          EXPECT_EQ(mods.find_module(q.kind, q.node), q.index);
          EXPECT_EQ(c.text(), q.output);
        }
    }
}

// --- attribute lists ------------------------------------------------------------------------

TEST(BootModuleAttrs, NodesExampleList)
{
  // Written out by hand so that attr_list(), which the other tests build their input with, is
  // itself checked against fixed bytes.
  Bytes const example = { 0x41, 0x54, 0x54, 0x52, 0x80, 0x05, 0x03, 0x6e,
                          0x6f, 0x64, 0x65, 0x73, 0x30, 0x2d, 0x31, 0x00 };
  EXPECT_EQ(attr_list({ { "nodes", "0-1" } }), example);

  Attr_value v;
  ASSERT_TRUE(find_attr(example.data() + 4, "nodes", &v));
  // The value points into the list and is not copied, so it lives as long as the list and has to
  // be read with its length.
  EXPECT_EQ(v.data, reinterpret_cast<char const *>(example.data()) + 12);
  EXPECT_EQ(v.length, 3u);
  EXPECT_FALSE(find_attr(example.data() + 4, "reloc", &v));
}

TEST(BootModuleAttrs, FindAttrWalksRecordsOfEveryLengthCode)
{
  // Joins records into one list and adds the zero byte that ends it; without that byte the search
  // would run past the buffer when the key is missing.
  auto cat = [](std::vector<Bytes> parts) {
    Bytes b;
    for (Bytes const &p : parts)
      b.insert(b.end(), p.begin(), p.end());
    b.push_back(0);
    return b;
  };
  // Longer than 255, so the length does not fit in one byte and needs a wider length code.
  std::string const long_value(300, 'v');
  struct Case
  {
    char const *what;
    // A first byte with bit 7 clear ends the list, even if bytes that look like a record follow.
    // The tag of a record is 0x80 plus its two length codes, the second shifted left by 2: codes 1
    // and 2 give 0x89, codes 3 and 3 give 0x8f.
    Bytes list; // behind the magic
    char const *key;
    bool found;
    std::string value;
  } const cases[] = {
    { "empty list", { 0x00 }, "nodes", false, "" },
    { "end byte 0x7f", { 0x7f, 0x05, 0x01, 'n', 'o', 'd', 'e', 's', '1' }, "nodes", false, "" },
    { "behind a 0x85 record", cat({ attr_record(1, 1, "a", "bb"), attr_record(0, 0, "nodes", "1") }),
      "nodes", true, "1" },
    { "behind a 0x8f record", cat({ attr_record(3, 3, "key", "value"), attr_record(0, 0, "nodes", "2") }),
      "nodes", true, "2" },
    { "in a 0x85 record with a long value", cat({ attr_record(1, 1, "nodes", long_value) }),
      "nodes", true, long_value },
    { "mixed codes 0x89", cat({ attr_record(1, 2, "x", "y"), attr_record(0, 0, "reloc", "y") }),
      "reloc", true, "y" },
    { "first occurrence", cat({ attr_record(0, 0, "nodes", "1"), attr_record(0, 0, "nodes", "2") }),
      "nodes", true, "1" },
    { "capital letter", cat({ attr_record(0, 0, "Nodes", "1") }), "nodes", false, "" },
    { "trailing blank", cat({ attr_record(0, 0, "nodes ", "1") }), "nodes", false, "" },
    { "shorter key", cat({ attr_record(0, 0, "node", "1") }), "nodes", false, "" },
    { "empty value", cat({ attr_record(0, 0, "reloc", "") }), "reloc", true, "" },
    { "tag bits 4-6 are not read", { 0xf0, 0x01, 0x01, 'k', 'v', 0x00 }, "k", true, "v" },
  };
  for (Case const &k : cases)
    {
      SCOPED_TRACE(k.what);
      Attr_value v{};
      // Stops the test on a mismatch, so the value is not read after a search that failed
      // unexpectedly.
      ASSERT_EQ(find_attr(k.list.data(), k.key, &v), k.found);
      if (k.found)
        {
          EXPECT_EQ(std::string(v.data, v.length), k.value);
        }
    }
}

namespace {

// A record with its attribute list right behind it, outside the directory.
struct Lone_record
{
  // Room for the 96-byte record and a list of at most 512 bytes, which the constructor does not
  // check. The alignment lets the bytes be used as a Mod_info.
  alignas(8) uint8_t bytes[96 + 512] = {};
  Mod_info *record() { return reinterpret_cast<Mod_info *>(bytes); }
  explicit Lone_record(Bytes const &list)
  {
    std::memcpy(bytes, "<< Vesk-bootstrap-modinfo-mod >>", 32);
    // With an empty list attr_ofs stays 0, which stands for a module without attributes. Otherwise
    // the offset counts from the record's start, so 96 is the first byte behind it.
    if (!list.empty())
      {
        record()->attr_ofs = 96;
        std::memcpy(bytes + 96, list.data(), list.size());
      }
  }
};

} // namespace

TEST(BootModuleAttrs, ServesNode)
{
  using S = std::set<unsigned>;
  S const all = { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9 };
  struct Case
  {
    char const *what;
    Bytes list;
    // An empty number counts as 0: "-4" is 0 to 4, "4-" is 4 to 0 and so serves nobody, and the
    // gap in "1::2" adds node 0. Numbers wrap at 32 bits, so 4294967298 is node 2.
    S served;          // among nodes 0-9
    // Pieces are taken from left to right until one matches or is invalid. In "1:x:2" node 1
    // matches before x is reached and nothing is printed; for node 2 the x is reported and ends
    // the search, so the 2 behind it has no effect.
    char const *piece; // reported for every node not served, or null
  } const cases[] = {
    { "no list", {}, all, nullptr },
    { "no 'nodes'", attr_list({ { "reloc", "y" } }), all, nullptr },
    { "empty value", attr_list({ { "nodes", "" } }), all, nullptr },
    { "not the magic", { 'A', 'T', 'T', 'X', 0x80, 5, 1, 'n', 'o', 'd', 'e', 's', '1', 0 }, all, nullptr },
    { "other case", attr_list({ { "Nodes", "1" } }), all, nullptr },
    { "0", attr_list({ { "nodes", "0" } }), { 0 }, nullptr },
    { "1:3", attr_list({ { "nodes", "1:3" } }), { 1, 3 }, nullptr },
    { "0-3", attr_list({ { "nodes", "0-3" } }), { 0, 1, 2, 3 }, nullptr },
    { "2-5:8", attr_list({ { "nodes", "2-5:8" } }), { 2, 3, 4, 5, 8 }, nullptr },
    { "-4", attr_list({ { "nodes", "-4" } }), { 0, 1, 2, 3, 4 }, nullptr },
    { "4-", attr_list({ { "nodes", "4-" } }), {}, nullptr },
    { "5-3", attr_list({ { "nodes", "5-3" } }), {}, nullptr },
    { "1::2", attr_list({ { "nodes", "1::2" } }), { 0, 1, 2 }, nullptr },
    { "1:", attr_list({ { "nodes", "1:" } }), { 1 }, nullptr },
    { "x", attr_list({ { "nodes", "x" } }), {}, "x" },
    { "1-2-3", attr_list({ { "nodes", "1-2-3" } }), {}, "1-2-3" },
    { "leading blank", attr_list({ { "nodes", "3: 4" } }), { 3 }, " 4" },
    { "1:x:2", attr_list({ { "nodes", "1:x:2" } }), { 1 }, "x" },
    { "only the first 'nodes'", attr_list({ { "nodes", "7" }, { "nodes", "8" } }), { 7 }, nullptr },
    { "eleven digits wrap", attr_list({ { "nodes", "4294967298" } }), { 2 }, nullptr },
    { "wrapping range", attr_list({ { "nodes", "4294967296-4294967297" } }), { 0, 1 }, nullptr },
    { "value ends at a NUL", attr_list({ { "nodes", std::string("6\0x", 3) } }), { 6 }, nullptr },
    { "NUL first", attr_list({ { "nodes", std::string("\0" "1", 2) } }), all, nullptr },
  };
  for (Case const &k : cases)
    {
      SCOPED_TRACE(k.what);
      Lone_record r(k.list);
      zq_test::Console_capture c;
      std::string expected;
      for (unsigned node = 0; node < 10; ++node)
        {
          SCOPED_TRACE(node);
          EXPECT_EQ(serves_node(r.record(), node), k.served.count(node) == 1);
          // Messages pile up over the ten nodes: "x" is reported ten times, "3: 4" nine times, as
          // node 3 is served before the bad piece.
          if (k.piece && !k.served.count(node))
            expected += std::string("Invalid 'nodes' range: ") + k.piece + "\n";
        }
      EXPECT_EQ(c.text(), expected);
    }
}

TEST(BootModuleAttrs, RelocRequest)
{
  struct Case
  {
    char const *what;
    Bytes list;
    // Depends on the value's length alone: "n" asks for relocation as much as "y" does, an empty
    // value does not.
    bool reloc;
  } const cases[] = {
    { "no list", {}, false },
    { "empty list", attr_list({}), false },
    { "reloc y", attr_list({ { "nodes", "0" }, { "reloc", "y" } }), true },
    { "the value's bytes are not examined", attr_list({ { "reloc", "n" } }), true },
    { "empty value", attr_list({ { "reloc", "" } }), false },
    { "other key", attr_list({ { "relocate", "y" } }), false },
  };
  for (Case const &k : cases)
    {
      SCOPED_TRACE(k.what);
      // The attribute pointer starts behind the magic, as module() delivers it, and borrows the
      // bytes of the case's list.
      Module m{ 0x1000, 0x2000, "m", k.list.empty() ? nullptr : k.list.data() + 4 };
      EXPECT_EQ(module_wants_reloc(m), k.reloc);
    }
}
