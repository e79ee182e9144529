/*
 * Replays the loader's measurements over an image file and computes the PCR values they lead to.
 * predict_pcrs looks up the banks, refuses images whose modules or strings could not be read, then
 * lets for_each_measurement walk the image through File_image. Each measurement is hashed once per
 * bank and folded into the running value of its PCR, so the result depends on the order of the
 * walk. Digests, PCR values and bank names share one index throughout.
 */
#include "pcr.h"

#include <cstring>

#include <nettle/sha1.h>
#include <nettle/sha2.h>

#include "measurements.h"

namespace zqimage {

namespace {

struct Bank
{
  char const *name;
  size_t size;
  // Writes `size` bytes of the bank to `out`, so the caller's buffer must have at least that
  // length.
  void (*hash)(uint8_t const *data, size_t size, uint8_t *out);
};

// Folds nettle's three calls and their context type into one plain function, so that a single
// pointer type in Bank fits all the algorithms.
template <class Ctx, void (*Init)(Ctx *), void (*Update)(Ctx *, size_t, uint8_t const *),
          void (*Digest)(Ctx *, size_t, uint8_t *), size_t Size>
void nettle_hash(uint8_t const *data, size_t size, uint8_t *out)
{
  Ctx c;
  Init(&c);
  Update(&c, size, data);
  Digest(&c, Size, out);
}

Bank const banks_known[] = {
  { "sha1", SHA1_DIGEST_SIZE, nettle_hash<sha1_ctx, sha1_init, sha1_update, sha1_digest, SHA1_DIGEST_SIZE> },
  { "sha256", SHA256_DIGEST_SIZE, nettle_hash<sha256_ctx, sha256_init, sha256_update, sha256_digest, SHA256_DIGEST_SIZE> },
  { "sha384", SHA384_DIGEST_SIZE, nettle_hash<sha384_ctx, sha384_init, sha384_update, sha384_digest, SHA384_DIGEST_SIZE> },
  { "sha512", SHA512_DIGEST_SIZE, nettle_hash<sha512_ctx, sha512_init, sha512_update, sha512_digest, SHA512_DIGEST_SIZE> },
};

Bank const &bank(std::string const &name)
{
  for (Bank const &b : banks_known)
    if (name == b.name)
      return b;
  std::string known;
  for (std::string const &n : pcr_bank_names())
    known += (known.empty() ? "" : ", ") + n;
  throw Error("unknown PCR bank '" + name + "' (known: " + known + ")");
}

std::string hex(Bytes const &b)
{
  static char const digits[] = "0123456789abcdef";
  std::string s;
  for (uint8_t x : b)
    s += { digits[x >> 4], digits[x & 15] };
  return s;
}

// The image as the tool read it, with the accessors for_each_measurement walks.
struct File_image
{
  Byte_view file;
  Image_view const &v;
  // The accessors use the optionals without a test; predict_pcrs must have made sure that they are
  // set and that the data lie in the file.
  char const *loader_cmdline() const { return v.cmdline->c_str(); }
  unsigned count() const { return unsigned(v.modules.size()); }
  void const *data(unsigned i, uint64_t *size) const
  {
    *size = v.modules[i].size;
    return file.data() + v.modules[i].start;
  }
  char const *name(unsigned i) const { return v.modules[i].name->c_str(); }
  char const *cmdline(unsigned i) const { return v.modules[i].cmdline->c_str(); }
};

}

std::vector<std::string> const &pcr_bank_names()
{
  // Built once, on the first call, in the order of the table, so a new row there shows up here and
  // in the error text of bank().
  static std::vector<std::string> const names = [] {
    std::vector<std::string> n;
    for (Bank const &b : banks_known)
      n.push_back(b.name);
    return n;
  }();
  return names;
}

Pcr_prediction predict_pcrs(Byte_view file, Image_view const &v, std::vector<std::string> const &bank_names)
{
  // Looked up first, so an unknown name throws before the image is judged. The pointers stay valid
  // because the table is static.
  std::vector<Bank const *> banks;
  for (std::string const &n : bank_names)
    banks.push_back(&bank(n));
  if (!v.info || v.bare_loader)
    throw Error("no boot modules in the image (a loader without payload): nothing the loader would measure");
  // Only read faults stop the prediction; an image with other faults can still be measured.
  if (!v.read_faults.empty())
    throw Error("the image cannot be read as the loader would measure it: " + v.read_faults.front());
  if (!v.cmdline)
    throw Error("the loader's command line cannot be read");
  // v.modules leaves out records outside the file, so a smaller number here would mean skipped
  // measurements.
  if (v.modules.size() != v.num_mods)
    throw Error("the directory holds " + std::to_string(v.num_mods) + " modules, " + std::to_string(v.modules.size()) + " of them in the file");
  for (Module_view const &m : v.modules)
    if (!m.data_in_file || !m.name || !m.cmdline)
      throw Error("module " + std::to_string(m.index) + ": " + (!m.data_in_file ? "its data lie outside the file" : !m.name ? "its name cannot be read" : "its command line cannot be read"));

  Pcr_prediction p;
  p.banks = bank_names;
  std::vector<Bytes> pcr9, pcr12;
  for (Bank const *b : banks)
    {
      // PCRs start as zeros at digest length; one that is never extended is reported that way.
      pcr9.emplace_back(b->size, 0);
      pcr12.emplace_back(b->size, 0);
    }
  for_each_measurement(File_image{ file, v }, [&](Measurement const &m) {
    char text[Measure::Event_room];
    Pcr_event e{ m.pcr, std::string(text, measurement_text(text, m)), {} };
    for (size_t i = 0; i < banks.size(); ++i)
      {
        Bytes digest(banks[i]->size);
        banks[i]->hash(static_cast<uint8_t const *>(m.data), m.size, digest.data());
        e.digests.push_back(hex(digest));
        // extend: PCR = H(PCR || digest)
        Bytes &pcr = (m.pcr == Measure::Pcr_modules ? pcr9 : pcr12)[i];
        // The old value and the digest must lie in one buffer to be hashed in one call: for
        // sha256, 32 + 32 bytes go in and 32 come back into `pcr`.
        Bytes joined = pcr;
        joined.insert(joined.end(), digest.begin(), digest.end());
        banks[i]->hash(joined.data(), joined.size(), pcr.data());
      }
    p.events.push_back(std::move(e));
  });
  for (size_t i = 0; i < banks.size(); ++i)
    {
      p.pcr9.push_back(hex(pcr9[i]));
      p.pcr12.push_back(hex(pcr12[i]));
    }
  return p;
}

}
