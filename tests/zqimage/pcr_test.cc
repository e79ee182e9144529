// zqimage pcr: the PCR values predicted for an image, checked against a replay written here
// with OpenSSL's digests (the tool hashes with nettle), and its refusals.

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include "support.h"

using namespace zqimage_test;

namespace {

// H(bytes) in the bank named as tpm2-tools name it.
Bytes digest(std::string const &bank, Bytes const &data)
{
  // The buffer fits the longest digest, and n receives the real length, such as 20 bytes for sha1
  // or 64 for sha512.
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned n = 0;
  EVP_Digest(data.data(), data.size(), out, &n, EVP_get_digestbyname(bank.c_str()), nullptr);
  return Bytes(out, out + n);
}

// The closing NUL is left out, so strings are hashed by their characters alone.
Bytes bytes(std::string const &s) { return Bytes(s.begin(), s.end()); }

std::string hex(Bytes const &b)
{
  std::string s;
  // Two digits and the NUL that snprintf adds.
  char d[3];
  for (uint8_t x : b)
    {
      std::snprintf(d, sizeof d, "%02x", x);
      s += d;
    }
  return s;
}

class Zqimage_pcr : public ::testing::Test
{
protected:
  Scratch s;
  // The kernel gets arguments in the manifest and d gets none, so d's name and command line are
  // the same text and both must still be measured.
  Bytes kernel = pattern(5000, 3), data = pattern(3, 9);
  void SetUp() override
  {
    s.write("loader.efi", Fake_loader().make());
    s.write("k", kernel);
    s.write("d", data);
    s.write("sys.txt", "cmdline bootstrap -verify\nkernel k -serial\nmodule d\n");
    Outcome r = tool({ "build", "--loader", s.path("loader.efi"), "-o", s.path("img.efi"), s.path("sys.txt") });
    // A fatal failure in SetUp keeps the test bodies from running without an image.
    ASSERT_EQ(r.status, 0) << r.err;
  }
};

} // namespace

// The expected output is built as one text in the tool's order, first the events with a digest for
// each bank, then the final values, so that order and layout are checked along with the digests.
TEST_F(Zqimage_pcr, PredictsTheReplayOfTheMeasurements)
{
  // (pcr, bytes) in the loader's order: its command line, then data, name, command line of each
  std::vector<std::pair<unsigned, Bytes>> const measured = {
    { 12, bytes("bootstrap -verify") },
    { 9, kernel }, { 12, bytes("k") }, { 12, bytes("k -serial") },
    { 9, data }, { 12, bytes("d") }, { 12, bytes("d") },
  };
  std::vector<std::string> const banks = { "sha256", "sha1", "sha384", "sha512" };
  std::string want;
  for (size_t n = 0; n < measured.size(); ++n)
    {
      // Event 0 is the loader's command line, and the others come in threes for each module. Event
      // 5 gives 1 + 4 % 3 = 2, the module name, and belongs to d because n is not below 4.
      char const *what[] = { "loader command line", "module data: ", "module name: ", "module command line: " };
      std::string const text = n == 0 ? what[0] : std::string(what[1 + (n - 1) % 3]) + (n < 4 ? "k" : "d");
      want += "event " + std::to_string(n) + " pcr " + std::to_string(measured[n].first) + " EV_IPL \"" + text + "\"\n";
      for (std::string const &b : banks)
        want += "  " + b + " " + hex(digest(b, measured[n].second)) + "\n";
    }
  for (unsigned pcr : { 9u, 12u })
    for (std::string const &b : banks)
      {
        // A PCR starts as zeros of the bank's digest length; the digest of no bytes serves only to
        // get that length.
        Bytes value(digest(b, {}).size(), 0);
        for (auto const &[p, m] : measured)
          if (p == pcr)
            {
              // Each measurement extends the register: the new value is the digest of the old
              // value followed by the measurement's digest. The order therefore counts, with two
              // steps for PCR 9 and five for PCR 12.
              Bytes joined = value, d = digest(b, m);
              joined.insert(joined.end(), d.begin(), d.end());
              value = digest(b, joined);
            }
        want += "pcr " + std::to_string(pcr) + " " + b + " " + hex(value) + "\n";
      }
  Outcome r = tool({ "pcr", "--bank", "sha256,sha1,sha384,sha512", s.path("img.efi") });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, want);
  // sha256 alone by default
  r = tool({ "pcr", s.path("img.efi") });
  EXPECT_EQ(r.status, 0);
  // The leading newline ties the match to the start of a line.
  EXPECT_NE(r.out.find("\npcr 9 sha256 "), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("sha1"), std::string::npos) << r.out;
}

TEST_F(Zqimage_pcr, Refusals)
{
  struct Case
  {
    std::vector<std::string> args;
    // A bad bank list is a usage error, status 2 with the usage text; an image that cannot be used
    // gives 1. The comma at the end of a list leaves an empty bank name, which is refused too.
    int status;
    std::string err;
  } const cases[] = {
    { { "pcr", "--bank", "md5", s.path("img.efi") }, 2,
      "zqimage: --bank: 'md5' is not a list of banks (sha1, sha256, sha384, sha512, comma-separated)\n" + tool_usage },
    { { "pcr", "--bank", "sha256,", s.path("img.efi") }, 2,
      "zqimage: --bank: 'sha256,' is not a list of banks (sha1, sha256, sha384, sha512, comma-separated)\n" + tool_usage },
    { { "pcr", s.path("loader.efi") }, 1,
      "zqimage: " + s.path("loader.efi") + ": no boot modules in the image (a loader without payload): nothing the loader would measure\n" },
    { { "pcr", s.path("none.efi") }, 1, "zqimage: cannot read image '" + s.path("none.efi") + "': No such file or directory\n" },
  };
  for (Case const &c : cases)
    {
      Outcome r = tool(c.args);
      // Every row has at least two arguments, which this index relies on.
      EXPECT_EQ(r.status, c.status) << c.args[1];
      EXPECT_EQ(r.err, c.err);
      EXPECT_EQ(r.out, "");
    }
}
