// zqimage sign, build --sign-key, verify --cert and list on signed images: the certificate
// table and the header fields it touches, re-signing, refusals, atomic output, and a byte
// changed anywhere in a signed image. (The signatures themselves are checked against sbverify
// and osslsigncode in signing.sh.)
#include "support.h"

#include <cstdlib>
#include <regex>

using namespace zqimage_test;

namespace {

std::string const key = ZQ_SECURE_BOOT_KEY, cert = ZQ_SECURE_BOOT_CERT, pass = ZQ_SECURE_BOOT_PASS;

uint64_t const security_entry = Fake_loader::opt + pe32::security_dir;
uint64_t const unsigned_size = 0xd200;  // the sample system's image

class Zqimage_sign : public ::testing::Test, public Sample_system
{
protected:
  Scratch s;
  Bytes img;

  void SetUp() override { img = build(s); }

  Outcome sign(std::string const &in, std::string const &out, std::string const &k = key,
               std::string const &c = cert, std::string const &p = pass)
  {
    std::vector<std::string> args = { "sign", "--key", k, "--cert", c, "-o", s.path(out), s.path(in) };
    if (!p.empty())
      args.insert(args.end() - 1, { "--pass", p });
    return tool(args);
  }

  // A second key and a self-signed certificate for it, without a passphrase.
  void other_key()
  {
    std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj /CN=other -keyout "
                      + s.path("other.key") + " -out " + s.path("other.pem") + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  }
};

TEST_F(Zqimage_sign, CertificateTableAtTheEnd)
{
  Outcome r = sign("out.efi", "signed.efi");
  ASSERT_EQ(r.status, 0) << r.err;
  Bytes b = s.read("signed.efi");
  EXPECT_EQ(r.out, s.path("signed.efi") + ": signed, " + std::to_string(b.size()) + " bytes\n");
  EXPECT_EQ(r.err, "");

  // the entry names the table: 8-byte aligned, right behind the image, up to the file's end
  uint32_t const table = rd32(b, security_entry), size = rd32(b, security_entry + 4);
  EXPECT_EQ(table, unsigned_size);
  EXPECT_EQ(uint64_t(table) + size, b.size());
  EXPECT_EQ(size % 8, 0u);
  // one WIN_CERTIFICATE: its length (unpadded), revision 2.0, PKCS#7 signed data (DER SEQUENCE)
  uint32_t const length = rd32(b, table);
  EXPECT_LE(length, size);
  EXPECT_GT(length + 8, size);
  EXPECT_EQ(rd16(b, table + 4), 0x0200);
  EXPECT_EQ(rd16(b, table + 6), 0x0002);
  EXPECT_EQ(b[table + 8], 0x30);
  // the checksum over the signed file; the rest of the image as it was (the image size too:
  // the table is not loaded)
  EXPECT_EQ(rd32(b, Fake_loader::opt + pe32::checksum), reference_checksum(b));
  Bytes before(b.begin(), b.begin() + table);
  for (uint64_t f : { uint64_t(Fake_loader::opt + pe32::checksum), security_entry, security_entry + 4 })
    wr32(before, f, rd32(img, f));
  EXPECT_TRUE(before == img);

  r = tool({ "verify", "--cert", cert, s.path("signed.efi") });
  EXPECT_EQ(r.status, 0) << r.out;
  std::vector<std::string> l = lines(r.out);
  ASSERT_EQ(l.size(), 2u) << r.out;
  EXPECT_TRUE(std::regex_match(l[0], std::regex(std::regex_replace(s.path("signed.efi"), std::regex("[.]"), "[.]")
                                                + ": signed by .+, Authenticode digest \\(SHA-256\\) [0-9a-f]{64}, "
                                                  "chains to '" + std::regex_replace(cert, std::regex("[.]"), "[.]") + "'")))
    << l[0];
  EXPECT_EQ(l[1], s.path("signed.efi") + ": ok, 4 modules, all digests match");

  r = tool({ "list", s.path("signed.efi") });
  EXPECT_EQ(r.status, 0);
  ASSERT_GE(lines(r.out).size(), 3u);
  EXPECT_EQ(lines(r.out)[2].rfind("signature: signed by ", 0), 0u) << r.out;
  EXPECT_EQ(lines(r.out)[2].substr(21), l[0].substr(s.path("signed.efi").size() + 12,
                                                    lines(r.out)[2].size() - 21));
  std::string const signer = lines(r.out)[2].substr(21);

  r = tool({ "list", "--json", s.path("signed.efi") });
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("\n  \"signed\": true,\n  \"signer\": \"" + signer + "\",\n"), std::string::npos) << r.out;
}

TEST_F(Zqimage_sign, ResigningReplacesTheSignature)
{
  other_key();
  ASSERT_EQ(sign("out.efi", "a.efi").status, 0);
  Outcome r = sign("a.efi", "b.efi", s.path("other.key"), s.path("other.pem"), "");
  ASSERT_EQ(r.status, 0) << r.err;
  Bytes a = s.read("a.efi"), b = s.read("b.efi");
  EXPECT_EQ(rd32(b, security_entry), unsigned_size);
  EXPECT_EQ(rd32(b, security_entry) + rd32(b, security_entry + 4), b.size());
  EXPECT_TRUE(std::equal(a.begin() + 0x200, a.begin() + unsigned_size, b.begin() + 0x200));
  r = tool({ "verify", "--cert", s.path("other.pem"), s.path("b.efi") });
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("signed by CN = other, "), std::string::npos) << r.out;
  // the first signature is gone: the old certificate is no longer accepted
  r = tool({ "verify", "--cert", cert, s.path("b.efi") });
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find(s.path("b.efi") + ": signature: the signer 'CN = other' does not chain to '" + cert + "': "),
            std::string::npos) << r.out;
  // signing in place (no -o) does the same
  r = tool({ "sign", "--key", key, "--cert", cert, "--pass", pass, s.path("b.efi") });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(tool({ "verify", "--cert", cert, s.path("b.efi") }).status, 0);
  EXPECT_EQ(s.read("b.efi").size(), a.size());
}

TEST_F(Zqimage_sign, BuildSignsInOneStep)
{
  Outcome r = tool({ "build", "--loader", s.path("loader.efi"), "-o", s.path("one.efi"), "--sign-key", key,
                     "--sign-cert", cert, "--sign-pass", pass, s.path("m.txt") });
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(sign("out.efi", "two.efi").status, 0);
  Bytes one = s.read("one.efi"), two = s.read("two.efi");
  EXPECT_EQ(lines(r.out).back(), s.path("one.efi") + ": 4 modules, " + std::to_string(one.size()) + " bytes");
  // the same image and table entry; the signatures differ only in their signing time
  ASSERT_EQ(one.size(), two.size());
  EXPECT_TRUE(std::equal(one.begin() + 0x100, one.begin() + unsigned_size, two.begin() + 0x100));
  EXPECT_EQ(tool({ "verify", "--cert", cert, s.path("one.efi") }).status, 0);

  // a signed loader stays refused: its signature would not cover the payload
  ASSERT_EQ(tool({ "sign", "--key", key, "--cert", cert, "--pass", pass, "-o", s.path("signed-loader.efi"),
                   s.path("loader.efi") }).status, 0);
  r = tool({ "build", "--loader", s.path("signed-loader.efi"), "-o", s.path("x.efi"), s.path("m.txt") });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "zqimage: " + s.path("signed-loader.efi") + ": the loader is signed: its signature would not "
                   "cover the payload\n");
}

// A failed signing leaves no file and no temporary behind, and an image signed in place as it was.
TEST_F(Zqimage_sign, Refusals)
{
  Bytes no_entry = img;
  wr32(no_entry, Fake_loader::opt + pe32::num_rva_and_sizes, 4);
  s.write("no-entry.efi", no_entry);
  Bytes inner = img;  // a certificate table that does not end the file
  wr32(inner, security_entry, 0x2000);
  wr32(inner, security_entry + 4, 0x10);
  s.write("inner.efi", inner);
  s.write("junk.pem", "not a certificate\n");
  struct
  {
    char const *what;
    std::vector<std::string> args;
    std::string err;
  } const table[] = {
    { "a wrong passphrase", { "--key", key, "--cert", cert, "--pass", "pass:wrong", "-o", s.path("x.efi"), s.path("out.efi") },
      "zqimage: " + s.path("out.efi") + ": cannot read key '" + key + "': wrong passphrase\n" },
    { "no passphrase", { "--key", key, "--cert", cert, "-o", s.path("x.efi"), s.path("out.efi") },
      "zqimage: " + s.path("out.efi") + ": cannot read key '" + key + "': it is encrypted and no passphrase was given\n" },
    { "an unset variable", { "--key", key, "--cert", cert, "--pass", "env:ZQ_NO_SUCH_VARIABLE", "-o", s.path("x.efi"), s.path("out.efi") },
      "zqimage: " + s.path("out.efi") + ": passphrase: environment variable ZQ_NO_SUCH_VARIABLE is not set\n" },
    { "a certificate that is none", { "--key", key, "--cert", s.path("junk.pem"), "--pass", pass, "-o", s.path("x.efi"), s.path("out.efi") },
      "zqimage: " + s.path("out.efi") + ": cannot read certificate '" + s.path("junk.pem") + "': no start line\n" },
    { "no certificate-table entry", { "--key", key, "--cert", cert, "--pass", pass, s.path("no-entry.efi") },
      "zqimage: " + s.path("no-entry.efi") + ": the PE/COFF header has no certificate-table entry: nowhere to record a signature\n" },
    { "a table inside the file", { "--key", key, "--cert", cert, "--pass", pass, s.path("inner.efi") },
      "zqimage: " + s.path("inner.efi") + ": the certificate table at 0x2000 (0x10 bytes) does not end the file: it cannot be replaced\n" },
  };
  std::vector<std::string> const files = s.entries();
  for (auto const &t : table)
    {
      SCOPED_TRACE(t.what);
      std::vector<std::string> args = { "sign" };
      args.insert(args.end(), t.args.begin(), t.args.end());
      Outcome r = tool(args);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, t.err);
      EXPECT_EQ(s.entries(), files);
    }
  EXPECT_TRUE(s.read("no-entry.efi") == no_entry);
  EXPECT_TRUE(s.read("inner.efi") == inner);

  Outcome r = tool({ "sign", "--key", key, s.path("out.efi") });
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(lines(r.err).at(0), "zqimage: sign needs --cert");
  r = tool({ "build", "--loader", s.path("loader.efi"), "-o", s.path("x.efi"), "--sign-key", key, s.path("m.txt") });
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(lines(r.err).at(0), "zqimage: signing needs both --sign-key and --sign-cert");
}

TEST_F(Zqimage_sign, UnsignedAgainstACertificate)
{
  Outcome r = tool({ "verify", "--cert", cert, s.path("out.efi") });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, s.path("out.efi") + ": signature: the image is not signed\n" + s.path("out.efi") + ": 1 fault\n");
}

// One byte changed in each part of a signed image: verify names the signature every time.
TEST_F(Zqimage_sign, EveryChangedByteBreaksTheSignature)
{
  ASSERT_EQ(sign("out.efi", "signed.efi").status, 0);
  Bytes const good = s.read("signed.efi");
  uint64_t const table = rd32(good, security_entry);
  struct
  {
    char const *what;
    uint64_t at;
    char const *fault;  // the beginning of the signature's fault
  } const table_of_changes[] = {
    { "the DOS header", 0x10, "signature: the image's Authenticode digest " },
    { "the section table", Fake_loader::text_hdr + pe32::sec_virtual_address, "signature: the image's Authenticode digest " },
    { "the loader's code", 0x1800, "signature: the image's Authenticode digest " },
    { "the info block", 0x2040, "signature: the image's Authenticode digest " },
    { "the image attribute list", 0x3010, "signature: the image's Authenticode digest " },
    { "the directory header", 0x3048, "signature: the image's Authenticode digest " },
    { "a record", 0x30c0 + 0x30, "signature: the image's Authenticode digest " },
    { "a string", 0x3300, "signature: the image's Authenticode digest " },
    { "the kernel", 0x4000 + 0x3000, "signature: the image's Authenticode digest " },
    { "the pager", 0xb000 + 7, "signature: the image's Authenticode digest " },
    { "the root task", 0xc000, "signature: the image's Authenticode digest " },
    { "the last module", 0xd000 + 42, "signature: the image's Authenticode digest " },
    { "the padding", 0xd1ff, "signature: the image's Authenticode digest " },
    { "the certificate-table entry", security_entry + 1, "signature: the certificate table at " },
    { "the entry's revision", table + 4, "signature: the certificate entry at " },
    { "the signed digest", 0, "signature: the image's Authenticode digest " },
    { "the signature's last byte", good.size() - 1 - (rd32(good, security_entry + 4) - rd32(good, table)),
      "signature: the signature by " },
  };
  // the signed digest inside the DER: behind the SHA-256 algorithm identifier of the content
  Bytes const sha256_oid = { 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20 };
  auto digest_at = std::search(good.begin() + table, good.end(), sha256_oid.begin(), sha256_oid.end());
  ASSERT_NE(digest_at, good.end());
  for (auto const &c : table_of_changes)
    {
      SCOPED_TRACE(c.what);
      Bytes b = good;
      uint64_t at = c.at ? c.at : uint64_t(digest_at - good.begin()) + sha256_oid.size() + 5;
      b.at(at) ^= 0x20;
      s.write("bad.efi", b);
      Outcome r = tool({ "verify", "--cert", cert, s.path("bad.efi") });
      EXPECT_EQ(r.status, 1);
      EXPECT_NE(r.out.find(s.path("bad.efi") + ": " + c.fault), std::string::npos) << r.out;
    }
  // every byte of the certificate table, and every 61st byte of the image
  std::vector<uint64_t> sweep;
  for (uint64_t at = 0; at < good.size(); at += at < table ? 61 : 1)
    if (at < Fake_loader::opt + pe32::checksum || at >= Fake_loader::opt + pe32::checksum + 4)
      sweep.push_back(at);
  unsigned refused = 0;
  for (uint64_t at : sweep)
    {
      Bytes b = good;
      b[at] ^= 0x01;
      s.write("bad.efi", b);
      Outcome r = tool({ "verify", "--cert", cert, s.path("bad.efi") });
      bool const named = r.status == 1 && r.out.find(s.path("bad.efi") + ": signature: ") != std::string::npos;
      EXPECT_TRUE(named) << "byte " << zqimage::hex(at) << ":\n" << r.out;
      refused += named;
    }
  EXPECT_EQ(refused, sweep.size());

  // the checksum field is outside what the signature covers; the checksum itself catches it
  Bytes b = good;
  b[Fake_loader::opt + pe32::checksum] ^= 0x20;
  s.write("bad.efi", b);
  Outcome r = tool({ "verify", "--cert", cert, s.path("bad.efi") });
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find(": CheckSum "), std::string::npos) << r.out;

}

// A second signature appended to the certificate table (both valid, over the same digest, by two
// signers): a firmware boots the image when either is trusted. verify refuses it and names both
// signers; list shows both, not only the last.
TEST_F(Zqimage_sign, ASecondSignatureIsRefusedAndBothSignersShown)
{
  other_key();
  ASSERT_EQ(sign("out.efi", "a.efi").status, 0);
  ASSERT_EQ(sign("out.efi", "b.efi", s.path("other.key"), s.path("other.pem"), "").status, 0);
  Bytes two = s.read("a.efi");
  Bytes const b = s.read("b.efi");
  Bytes const entry(b.begin() + rd32(b, security_entry), b.end());
  two.insert(two.end(), entry.begin(), entry.end());
  wr32(two, security_entry + 4, uint32_t(two.size() - rd32(two, security_entry)));
  wr32(two, Fake_loader::opt + pe32::checksum, reference_checksum(two));
  s.write("two.efi", two);
  std::string const first = [&] {
    std::string l = lines(tool({ "list", s.path("a.efi") }).out).at(2);
    return l.substr(std::string("signature: signed by ").size());
  }();

  Outcome r = tool({ "verify", s.path("two.efi") });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, s.path("two.efi") + ": signature: the certificate table holds 2 signatures (by '" + first
                     + "', 'CN = other'): an image carries one\n" + s.path("two.efi") + ": 1 fault\n");
  r = tool({ "list", s.path("two.efi") });
  ASSERT_GE(lines(r.out).size(), 3u) << r.out;
  EXPECT_EQ(lines(r.out)[2], "signature: 2 signatures, by '" + first + "', 'CN = other' (an image carries one)");
  r = tool({ "list", "--json", s.path("two.efi") });
  EXPECT_NE(r.out.find("\n  \"signer\": null,\n  \"signers\": [\n    \"" + first + "\",\n    \"CN = other\"\n  ],\n"),
            std::string::npos) << r.out;
  // one signature: its signer, in both keys
  r = tool({ "list", "--json", s.path("b.efi") });
  EXPECT_NE(r.out.find("\n  \"signer\": \"CN = other\",\n  \"signers\": [\n    \"CN = other\"\n  ],\n"),
            std::string::npos) << r.out;
}

} // namespace
