/*
 * Puts an Authenticode signature on a PE image and checks such a signature, with OpenSSL for
 * PKCS#7 and X.509 and small DER helpers for the indirect data. sign_image cuts off an earlier
 * certificate table, pads and digests the image, signs the indirect data and appends the result as
 * one table entry. check_signature walks the table and hands each PKCS#7 entry to check_pkcs7,
 * which tests digest, encoding, signature and chain. Signing throws Error at the first failure,
 * while checking collects faults in the Signature_view and goes on where it can.
 */
#include "sign.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include "authenticode.h"
#include "pe.h"
#include "files.h"

namespace zqimage {

namespace {

// --- Authenticode's ASN.1 pieces ------------------------------------------------------------
//
//   SpcIndirectDataContent ::= SEQUENCE {
//     data           SEQUENCE { type OBJECT IDENTIFIER (SPC_PE_IMAGE_DATA), value SpcPeImageData },
//     messageDigest  DigestInfo ::= SEQUENCE { AlgorithmIdentifier (SHA-256), OCTET STRING } }
//   SpcPeImageData ::= SEQUENCE { flags BIT STRING, file [0] EXPLICIT SpcLink }
//   SpcLink: [2] EXPLICIT SpcString, SpcString: [0] IMPLICIT BMPString "<<<Obsolete>>>"
//
// It is the content of the PKCS#7 SignedData (type SPC_INDIRECT_DATA), and the signer's
// message digest is taken over its encoding without the outer tag and length.

char const spc_indirect_data[] = "1.3.6.1.4.1.311.2.1.4";
// SPC_PE_IMAGE_DATA, 1.3.6.1.4.1.311.2.1.15, and SHA-256, 2.16.840.1.101.3.4.2.1, as DER contents
uint8_t const spc_pe_image_data_der[] = { 0x2b, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x02, 0x01, 0x0f };
uint8_t const sha256_der[] = { 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01 };

// tag, length (DER), contents
Bytes der(uint8_t tag, Bytes const &contents)
{
  Bytes out{ tag };
  size_t n = contents.size();
  if (n < 0x80)
    out.push_back(uint8_t(n));
  else
    {
      // From 128 bytes on, the length takes the long form: its bytes, most significant first,
      // behind a count with the top bit set. 300 bytes of contents (0x12c) give 82 01 2c, while
      // 127 bytes still take the single byte 7f.
      Bytes len;
      for (; n; n >>= 8)
        len.insert(len.begin(), uint8_t(n));
      out.push_back(uint8_t(0x80 | len.size()));
      out.insert(out.end(), len.begin(), len.end());
    }
  out.insert(out.end(), contents.begin(), contents.end());
  return out;
}

// The length of a DER element's tag and length bytes.
size_t der_header_size(Bytes const &der)
{
  // In the long form the low seven bits of the second byte count the length bytes that follow: a
  // tag and 82 01 2c give 2 + 2 = 4. The result can exceed the element's size when the bytes come
  // from a file, so signature_verifies clamps it.
  return der.size() > 1 && (der[1] & 0x80) ? 2 + (der[1] & 0x7f) : 2;
}

// Joins encoded elements in order, which makes the contents of a SEQUENCE.
Bytes cat(std::vector<Bytes> const &parts)
{
  Bytes out;
  for (Bytes const &p : parts)
    out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Builds the SpcIndirectDataContent from the inside out, because der() needs the finished contents
// to write their length. Only the digest varies between images.
Bytes indirect_data(Sha256 const &digest)
{
  Bytes obsolete;
  // A BMPString has two bytes per character, high byte first, so '<' becomes 00 3c and the 14
  // characters take 28 bytes.
  for (char c : std::string("<<<Obsolete>>>"))
    obsolete.insert(obsolete.end(), { 0, uint8_t(c) });
  // The one zero byte in the BIT STRING is its count of unused bits, so the flags are an empty bit
  // string.
  Bytes const pe_image_data = der(0x30, cat({ der(0x03, { 0 }), der(0xa0, der(0xa2, der(0x80, obsolete))) }));
  Bytes const data = der(0x30, cat({ der(0x06, Bytes(std::begin(spc_pe_image_data_der), std::end(spc_pe_image_data_der))),
                                    pe_image_data }));
  Bytes const algorithm = der(0x30, cat({ der(0x06, Bytes(std::begin(sha256_der), std::end(sha256_der))), der(0x05, {}) }));
  Bytes const digest_info = der(0x30, cat({ algorithm, der(0x04, Bytes(digest.begin(), digest.end())) }));
  return der(0x30, cat({ data, digest_info }));
}

// A DER element inside [p, end): tag, contents; false when it does not fit.
struct Element
{
  // The element copies nothing: its pointers lead into the buffer that was read, which must
  // outlive it.
  uint8_t tag;
  uint8_t const *contents, *end;
};

// On success p stands behind the element, so calls in a row read neighbours. On failure p may
// already have moved and must not be used for another attempt.
bool read_element(uint8_t const *&p, uint8_t const *end, Element &e)
{
  if (end - p < 2)
    return false;
  e.tag = p[0];
  size_t len = p[1];
  p += 2;
  if (len & 0x80)
    {
      // For 82 01 2c, n is 2 and len grows from 1 to 0x12c, or 300. A count of 0 is the indefinite
      // form, which DER does not have, and the limit of four keeps len within 32 bits.
      size_t n = len & 0x7f;
      if (n == 0 || n > 4 || size_t(end - p) < n)
        return false;
      len = 0;
      for (size_t i = 0; i < n; ++i)
        len = len << 8 | *p++;
    }
  // The length is compared with the bytes left before p + len is formed, so that no pointer leaves
  // the buffer.
  if (size_t(end - p) < len)
    return false;
  e.contents = p;
  e.end = p + len;
  p = e.end;
  return true;
}

// The element at p, of the tag; false when it does not fit or has another tag.
bool element(uint8_t const *&p, uint8_t const *end, uint8_t tag, Element &e)
{
  // An element of another tag is consumed as well, so a caller cannot try a second tag at the same
  // p.
  return read_element(p, end, e) && e.tag == tag;
}

// The SpcIndirectDataContent's type and digest; false when it is not of the form above.
bool parse_indirect_data(Bytes const &idc, std::string &type_error, Bytes &algorithm, Bytes &digest)
{
  uint8_t const *p = idc.data();
  Element outer, data, type, digest_info, alg, oid, octets;
  if (!element(p, p + idc.size(), 0x30, outer))
    return false;
  uint8_t const *in_outer = outer.contents, *in_data = nullptr, *in_info = nullptr, *in_alg = nullptr;
  // The && chain fixes the order of reading. Each inner cursor is set in the call that reads its
  // first element, after the enclosing element is known to fit; in_outer then moves from data to
  // digest_info, and in_info from the algorithm to the digest.
  bool const ok = element(in_outer, outer.end, 0x30, data) && element(in_data = data.contents, data.end, 0x06, type)
                  && element(in_outer, outer.end, 0x30, digest_info)
                  && element(in_info = digest_info.contents, digest_info.end, 0x30, alg)
                  && element(in_alg = alg.contents, alg.end, 0x06, oid)
                  && element(in_info, digest_info.end, 0x04, octets);
  if (!ok)
    return false;
  // A wrong type is no parse failure: it goes out through type_error and the digest is still
  // returned, so that the caller can report on both.
  if (Bytes(type.contents, type.end) != Bytes(std::begin(spc_pe_image_data_der), std::end(spc_pe_image_data_der)))
    type_error = "the signed data are not of a PE image (SpcPeImageData)";
  algorithm.assign(oid.contents, oid.end);
  digest.assign(octets.contents, octets.end);
  return true;
}

// --- OpenSSL objects ------------------------------------------------------------------------

template <typename T, void (*F)(T *)> struct Free
{
  // unique_ptr calls this for non-null pointers only, so F never sees null from it.
  void operator()(T *p) const { F(p); }
};
using Bio = std::unique_ptr<BIO, Free<BIO, BIO_free_all>>;
using Pkey = std::unique_ptr<EVP_PKEY, Free<EVP_PKEY, EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Free<X509, X509_free>>;
using P7 = std::unique_ptr<PKCS7, Free<PKCS7, PKCS7_free>>;
using Store = std::unique_ptr<X509_STORE, Free<X509_STORE, X509_STORE_free>>;
using Store_ctx = std::unique_ptr<X509_STORE_CTX, Free<X509_STORE_CTX, X509_STORE_CTX_free>>;
using Object = std::unique_ptr<ASN1_OBJECT, Free<ASN1_OBJECT, ASN1_OBJECT_free>>;

// The reason of OpenSSL's last error (and the queue emptied), or `fallback`.
std::string ssl_error(std::string const &fallback)
{
  // OpenSSL hands out the oldest error first, so the loop ends with the newest. Emptying the queue
  // also keeps a stale error from being given as the reason of a later failure; some callers want
  // only that and drop the text.
  unsigned long e = ERR_get_error();
  unsigned long last = e;
  while ((e = ERR_get_error()))
    last = e;
  if (!last)
    return fallback;
  char const *reason = ERR_reason_error_string(last);
  return reason ? reason : fallback;
}

// `what` serves only to name the kind of file in the message.
Bio open_file(std::string const &path, std::string const &what)
{
  Bio b(BIO_new_file(path.c_str(), "r"));
  if (!b)
    throw Error("cannot read " + what + " '" + path + "': " + std::strerror(errno));
  return b;
}

// Reads the first PEM certificate in the file; further ones behind it are not looked at.
Cert read_cert(std::string const &path)
{
  Bio b = open_file(path, "certificate");
  Cert c(PEM_read_bio_X509(b.get(), nullptr, nullptr, nullptr));
  if (!c)
    throw Error("cannot read certificate '" + path + "': " + ssl_error("no PEM certificate"));
  return c;
}

// Turns a passphrase source into its text. An empty source means no passphrase, and a source
// without a known prefix is an error rather than being taken as the text itself.
std::string passphrase_text(std::string const &source)
{
  if (source.empty())
    return "";
  if (source.rfind("pass:", 0) == 0)
    return source.substr(5);
  if (source.rfind("env:", 0) == 0)
    {
      char const *v = std::getenv(source.c_str() + 4);
      if (!v)
        throw Error("passphrase: environment variable " + source.substr(4) + " is not set");
      return v;
    }
  if (source.rfind("file:", 0) == 0)
    {
      Bytes f = read_file(source.substr(5), "passphrase file");
      std::string s(f.begin(), f.end());
      // Only the first line counts, so the newline an editor adds does no harm. Without a line end
      // find_first_of gives npos, and substr takes the whole text.
      return s.substr(0, s.find_first_of("\r\n"));
    }
  throw Error("passphrase '" + source + "': give pass:TEXT, env:VARIABLE or file:PATH");
}

// Travels through OpenSSL's user pointer: read_key fills in the text, give_passphrase sets the
// flag, and read_key looks at it to word its error.
struct Passphrase
{
  std::string text;
  bool asked = false;  // the key is encrypted
};

// The callback OpenSSL uses for an encrypted PEM key, so being called at all shows that the key is
// encrypted. It returns the length of the text, or -1 to make the read fail when there is none or
// it does not fit. Passing a callback also keeps OpenSSL from prompting at the terminal.
int give_passphrase(char *buf, int size, int, void *u)
{
  Passphrase &pass = *static_cast<Passphrase *>(u);
  pass.asked = true;
  if (pass.text.empty() || pass.text.size() >= size_t(size))
    return -1;
  std::memcpy(buf, pass.text.data(), pass.text.size());
  return int(pass.text.size());
}

// Reads a PEM private key. A failure without a call of give_passphrase lies in the file itself and
// gets OpenSSL's reason; otherwise the passphrase is missing or taken to be wrong.
Pkey read_key(std::string const &path, std::string const &passphrase)
{
  Passphrase pass{ passphrase_text(passphrase) };
  Bio b = open_file(path, "key");
  Pkey k(PEM_read_bio_PrivateKey(b.get(), nullptr, give_passphrase, &pass));
  if (!k)
    {
      std::string const reason = ssl_error("no PEM private key");
      throw Error("cannot read key '" + path + "': "
                  + (!pass.asked          ? reason
                     : pass.text.empty() ? std::string("it is encrypted and no passphrase was given")
                                         : std::string("wrong passphrase")));
    }
  return k;
}

// The certificate's subject on one line. Without ASN1_STRFLGS_ESC_MSB, characters beyond ASCII are
// kept instead of being escaped. The text belongs to the memory BIO, so it is copied before that
// is freed.
std::string subject(X509 *c)
{
  Bio b(BIO_new(BIO_s_mem()));
  X509_NAME_print_ex(b.get(), X509_get_subject_name(c), 0, XN_FLAG_ONELINE & ~ASN1_STRFLGS_ESC_MSB);
  char *data;
  long n = BIO_get_mem_data(b.get(), &data);
  return std::string(data, size_t(n));
}

// Whether an algorithm identifier is `oid` with absent or NULL parameters.
bool algorithm_is(X509_ALGOR const *alg, int nid)
{
  ASN1_OBJECT const *obj;
  int ptype;
  void const *pval;
  X509_ALGOR_get0(&obj, &ptype, &pval, alg);
  return OBJ_obj2nid(obj) == nid && (ptype == V_ASN1_UNDEF || ptype == V_ASN1_NULL);
}

// The DER encoding of a name.
Bytes name_der(X509_NAME const *name)
{
  // With a null `out`, OpenSSL allocates the buffer, and it must be released with OPENSSL_free.
  unsigned char *out = nullptr;
  int n = i2d_X509_NAME(name, &out);
  Bytes b;
  if (n > 0)
    b.assign(out, out + n);
  OPENSSL_free(out);
  return b;
}

// What of a signature's encoding no verifier looks at but could hide a change: it must have the
// one form this tool (and the common signing tools) write. Empty when it has.
std::string unchecked_part(PKCS7 *p7, Bytes const &der, PKCS7_SIGNER_INFO *si, X509 *signer)
{
  // Writing the parsed structure out again shows whether the input was DER. A length written as 81
  // 05 where 05 would do is read alike, but comes out shorter and so differs.
  unsigned char *out = nullptr;
  int n = i2d_PKCS7(p7, &out);
  bool const same = n > 0 && size_t(n) == der.size() && std::memcmp(out, der.data(), der.size()) == 0;
  OPENSSL_free(out);
  if (!same)
    return "its encoding is not the plain (DER) one";
  if (ASN1_INTEGER_get(p7->d.sign->version) != 1 || ASN1_INTEGER_get(si->version) != 1)
    return "its version is not 1";
  STACK_OF(X509_ALGOR) *algs = p7->d.sign->md_algs;
  if (sk_X509_ALGOR_num(algs) != 1 || !algorithm_is(sk_X509_ALGOR_value(algs, 0), NID_sha256))
    return "its digest algorithms are not SHA-256 alone";
  if (!algorithm_is(si->digest_alg, NID_sha256))
    return "its signer's digest algorithm is not SHA-256";
  int const enc = OBJ_obj2nid(si->digest_enc_alg->algorithm);
  EVP_PKEY *const key = X509_get0_pubkey(signer);
  if (!key)
    return "its signer's public key cannot be read";
  bool const rsa = EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA;
  // An RSA signer may name either the bare key algorithm or the one combined with SHA-256. A key
  // of another kind must go with one of the two elliptic-curve identifiers, of which only the
  // identifier is compared.
  if (!(rsa ? algorithm_is(si->digest_enc_alg, NID_rsaEncryption)
                  || algorithm_is(si->digest_enc_alg, NID_sha256WithRSAEncryption)
            : enc == NID_ecdsa_with_SHA256 || enc == NID_X9_62_id_ecPublicKey))
    return "its signature algorithm does not fit the signer's key";
  // OpenSSL finds the signer's certificate with a name comparison that overlooks case and spacing,
  // so the encoded bytes are compared here.
  if (name_der(si->issuer_and_serial->issuer) != name_der(X509_get_issuer_name(signer)))
    return "its signer's issuer is not written as in the signer's certificate";
  // Unsigned attributes are outside what the signature covers. An absent stack counts as -1, hence
  // the test for more than 0.
  if (sk_X509_ATTRIBUTE_num(si->unauth_attr) > 0)
    return "it carries unsigned attributes";
  return "";
}

// --- the certificate table ------------------------------------------------------------------

inline constexpr uint16_t win_cert_revision = 0x0200, win_cert_pkcs_signed_data = 0x0002;
// An entry's header is a 4-byte length, a 2-byte revision and a 2-byte type; entries start at
// multiples of 8.
inline constexpr uint64_t win_cert_header = 8, win_cert_align = 8;

// Reads the header with parse_pe, turning its fault into an Error for sign_image.
Pe_header header_of(Bytes const &image)
{
  std::string fault;
  std::optional<Pe_header> h = parse_pe(image, fault);
  if (!h)
    throw Error("PE/COFF header: " + fault);
  return *h;
}

}

// Works on its own copy of the image and returns it signed. The order matters: the old table must
// go and the padding must be in place before the digest is taken, while the table's size and the
// checksum can follow, because Authenticode leaves the checksum, the directory entry and the table
// out of the digest.
Bytes sign_image(Bytes image, Signing_key const &key)
{
  Cert cert = read_cert(key.cert_path);
  Pkey pkey = read_key(key.key_path, key.passphrase);
  if (X509_check_private_key(cert.get(), pkey.get()) != 1)
    {
      ssl_error("");
      throw Error("key '" + key.key_path + "' does not belong to certificate '" + key.cert_path + "'");
    }

  Pe_header h = header_of(image);
  if (!h.security_entry)
    throw Error("the PE/COFF header has no certificate-table entry: nowhere to record a signature");
  // An earlier table can be cut off only when it ends the file: one at 0x1000 of 0x600 bytes needs
  // a file of 0x1600 bytes. The sum is made in 64 bits, so it cannot wrap.
  if (h.security_dir_size)
    {
      // an earlier signature: replaced
      if (uint64_t(h.security_dir_offset) + h.security_dir_size != image.size())
        throw Error("the certificate table at " + hex(h.security_dir_offset) + " (" + hex(h.security_dir_size)
                    + " bytes) does not end the file: it cannot be replaced");
      image.resize(h.security_dir_offset);
    }
  // The table has to start at a multiple of 8, so an image of 0x1235 bytes grows to 0x1238. The
  // zeros are added before the digest and thus belong to the signed image.
  image.resize(align_up(image.size(), win_cert_align), 0);
  uint64_t const table = image.size();
  if (table > 0xffffffff)
    throw Error("the image is too large for a certificate table (" + hex(table) + " bytes)");
  put32(&image[h.security_entry], uint32_t(table));
  // The size stays 0 until the signature exists. The header is read again so that the digest works
  // from the fields as they now stand and not from those of a replaced table.
  put32(&image[h.security_entry + 4], 0);
  h = header_of(image);
  Bytes const idc = indirect_data(authenticode_digest(image, h));

  // SignedData over the indirect data: signed attributes with the content type, the digest of
  // the indirect data's contents; then the indirect data put in as the content
  P7 p7(PKCS7_new());
  Object type(OBJ_txt2obj(spc_indirect_data, 1));
  PKCS7_SIGNER_INFO *si = nullptr;
  // The content starts as an empty one of type data, which PKCS7_dataInit can digest, while the
  // content-type attribute already names the indirect data. The attribute takes over its object,
  // hence the duplicate. The first step that fails ends the chain.
  bool ok = p7 && type && PKCS7_set_type(p7.get(), NID_pkcs7_signed)
            && (si = PKCS7_add_signature(p7.get(), cert.get(), pkey.get(), EVP_sha256()))
            && PKCS7_add_signed_attribute(si, NID_pkcs9_contentType, V_ASN1_OBJECT, OBJ_dup(type.get()))
            && PKCS7_add_certificate(p7.get(), cert.get()) && PKCS7_content_new(p7.get(), NID_pkcs7_data);
  if (ok)
    {
      Bio content(PKCS7_dataInit(p7.get(), nullptr));
      // The digest is over the contents without the outer tag and length. Here those contents are
      // 104 bytes, so head is 2. PKCS7_dataFinal then adds the message digest to the signed
      // attributes and signs them.
      size_t const head = der_header_size(idc);
      ok = content && BIO_write(content.get(), idc.data() + head, int(idc.size() - head)) == int(idc.size() - head)
           && PKCS7_dataFinal(p7.get(), content.get());
    }
  if (ok)
    {
      // The content can be swapped after signing, since the signature covers the attributes and
      // not the content itself. Each object passes to the next: seq to other, other to inner,
      // inner to p7. When an allocation fails nothing is attached yet, so all three are freed
      // here.
      PKCS7 *inner = PKCS7_new();
      ASN1_STRING *seq = ASN1_STRING_new();
      ASN1_TYPE *other = ASN1_TYPE_new();
      // An ASN1_TYPE of V_ASN1_SEQUENCE holds the complete encoding, so the outer tag and length
      // go in here, unlike in the digest above.
      ok = inner && seq && other && ASN1_STRING_set(seq, idc.data(), int(idc.size()));
      if (ok)
        {
          ASN1_TYPE_set(other, V_ASN1_SEQUENCE, seq);
          inner->type = OBJ_dup(type.get());
          inner->d.other = other;
          PKCS7_free(p7->d.sign->contents);
          p7->d.sign->contents = inner;
        }
      else
        {
          PKCS7_free(inner);
          ASN1_STRING_free(seq);
          ASN1_TYPE_free(other);
        }
    }
  unsigned char *der_out = nullptr;
  // A failure of any step above arrives here with ok false, so this one check reports them all.
  int der_len = ok ? i2d_PKCS7(p7.get(), &der_out) : -1;
  if (der_len <= 0)
    throw Error("cannot make the signature: " + ssl_error("PKCS#7 signing failed"));
  Bytes sig(der_out, der_out + der_len);
  OPENSSL_free(der_out);

  // The entry's length leaves out the padding, while the directory's size includes it: a signature
  // of 1501 bytes gives a length of 1509 and an entry of 1512 bytes.
  uint64_t const length = win_cert_header + sig.size();
  Bytes entry(align_up(length, win_cert_align), 0);
  put32(&entry[0], uint32_t(length));
  put16(&entry[4], win_cert_revision);
  put16(&entry[6], win_cert_pkcs_signed_data);
  std::copy(sig.begin(), sig.end(), entry.begin() + win_cert_header);
  image.insert(image.end(), entry.begin(), entry.end());
  put32(&image[h.security_entry + 4], uint32_t(entry.size()));
  // The checksum comes last because it sums the finished file, with the table and the size just
  // written.
  put32(&image[h.opt_off + pe32::checksum], pe_checksum(image, h.opt_off + pe32::checksum));
  return image;
}

namespace {

using Fault = std::function<void(std::string const &)>;

// The digest that the indirect data carry: SHA-256, equal to the image's.
void check_signed_digest(Bytes const &idc, Signature_view &v, Fault const &fault)
{
  std::string type_error;
  Bytes alg, digest;
  if (!parse_indirect_data(idc, type_error, alg, digest))
    return fault("the signed indirect data cannot be read");
  if (!type_error.empty())
    fault(type_error);
  // Recorded before it is judged, so the view shows the signed digest even when it is faulty.
  v.signed_digest = hex_bytes(digest.data(), digest.size());
  // An empty image_digest means that check_signature could not compute it and has already said so;
  // the comparison is then skipped.
  if (alg != Bytes(std::begin(sha256_der), std::end(sha256_der)) || digest.size() != 32)
    fault("the signed digest is not a SHA-256 digest");
  else if (!v.image_digest.empty() && v.signed_digest != v.image_digest)
    fault("the image's Authenticode digest " + v.image_digest + " differs from the signed digest " + v.signed_digest);
}

// Whether the signer's key signed the attributes, and they the indirect data's contents.
bool signature_verifies(PKCS7 *p7, PKCS7_SIGNER_INFO *si, X509 *signer, Bytes const &idc)
{
  // The length bytes come from the file and may promise more than is there: for the two bytes 30
  // ff the header size would be 129, and min brings it back to 2.
  size_t const head = std::min(der_header_size(idc), idc.size());
  // The memory BIO reads idc in place, so idc must stay alive until the verification is done.
  Bio content(BIO_new_mem_buf(idc.data() + head, int(idc.size() - head)));
  BIO *chain = content ? PKCS7_dataInit(p7, content.get()) : nullptr;
  if (!chain)
    return false;
  // On success the chain includes content and `owned` frees both; before this point, a failed
  // PKCS7_dataInit leaves content with its own pointer. Keeping both owners would free it twice.
  content.release();  // now part of the chain
  Bio owned(chain);
  char buf[4096];
  // Reading draws the contents through the digest BIO; the bytes themselves are not needed.
  // PKCS7_signatureVerify takes the digest from there, so the data must be read to the end first.
  while (BIO_read(chain, buf, sizeof buf) > 0)
    ;
  return PKCS7_signatureVerify(chain, p7, si, signer) > 0;
}

// Why the signer does not chain to the trusted certificate, or "" when it does. As a firmware
// does: no clock, and any certificate of the chain may be the trusted one.
std::string chain_fault(X509 *signer, STACK_OF(X509) *untrusted, X509 *trusted)
{
  Store store(X509_STORE_new());
  Store_ctx ctx(X509_STORE_CTX_new());
  // The store takes its own reference to the trusted certificate, so the caller keeps its pointer.
  if (!store || !ctx || !X509_STORE_add_cert(store.get(), trusted)
      || !X509_STORE_CTX_init(ctx.get(), store.get(), signer, untrusted))
    return "it cannot be checked: " + ssl_error("?");
  // The flags must follow the init call, which sets up the context's parameters afresh.
  X509_STORE_CTX_set_flags(ctx.get(), X509_V_FLAG_PARTIAL_CHAIN | X509_V_FLAG_NO_CHECK_TIME);
  if (X509_verify_cert(ctx.get()) == 1)
    return "";
  // The reason comes from the context, so the error queue is only emptied.
  ssl_error("");
  return X509_verify_cert_error_string(X509_STORE_CTX_get_error(ctx.get()));
}

// The PKCS#7 signature of one certificate entry (named `entry` in faults): the DER of [der, der_end).
void check_pkcs7(std::string const &entry, uint8_t const *der, uint8_t const *der_end, X509 *trusted,
                 std::string const &trusted_path, Signature_view &v, Fault const &fault)
{
  // d2i_PKCS7 moves p behind the structure it read: [der, p) is then the signature and [p,
  // der_end) what follows it, of which up to 7 zero bytes pass as padding.
  uint8_t const *p = der;
  P7 p7(d2i_PKCS7(nullptr, &p, long(der_end - der)));
  Object indirect(OBJ_txt2obj(spc_indirect_data, 1));
  // The tests go from the outside in, each making sure of the pointer that the next one follows.
  // The code below relies on the content being a SEQUENCE.
  if (!p7 || !PKCS7_type_is_signed(p7.get()) || !p7->d.sign->contents
      || OBJ_cmp(p7->d.sign->contents->type, indirect.get()) != 0 || !p7->d.sign->contents->d.other
      || p7->d.sign->contents->d.other->type != V_ASN1_SEQUENCE)
    {
      ssl_error("");
      return fault(entry + " holds no Authenticode SignedData");
    }
  // (some tools count the padding to 8 bytes into the entry's length)
  if (der_end - p >= long(win_cert_align) || std::any_of(p, der_end, [](uint8_t b) { return b != 0; }))
    fault(entry + " has " + std::to_string(der_end - p) + " bytes behind its signature that are not padding");

  ASN1_STRING const *seq = p7->d.sign->contents->d.other->value.sequence;
  // This is the whole encoding with its outer tag and length, the form in which sign_image stores
  // it.
  Bytes const idc(seq->data, seq->data + seq->length);
  check_signed_digest(idc, v, fault);

  STACK_OF(PKCS7_SIGNER_INFO) *signers = PKCS7_get_signer_info(p7.get());
  int const n = signers ? sk_PKCS7_SIGNER_INFO_num(signers) : 0;
  if (n != 1)
    return fault(entry + " has " + std::to_string(n) + " signers, not one");
  PKCS7_SIGNER_INFO *si = sk_PKCS7_SIGNER_INFO_value(signers, 0);
  // The signer's certificate and its info belong to p7 and are not freed here.
  X509 *signer = PKCS7_cert_from_signer_info(p7.get(), si);
  if (!signer)
    return fault("the signer's certificate is not in the signature");
  std::string const by = subject(signer);
  // The name is recorded before the remaining checks, so that a faulty signature still shows who
  // made it.
  v.signers.push_back(by);
  // Only the bytes up to p are compared, because the re-encoding has no padding.
  std::string const unchecked = unchecked_part(p7.get(), Bytes(der, p), si, signer);
  if (!unchecked.empty())
    fault("the signature by '" + by + "' has parts that nothing checks: " + unchecked);
  if (!signature_verifies(p7.get(), si, signer, idc))
    fault("the signature by '" + by + "' does not verify: "
          + ssl_error("the signed attributes or the signature do not match"));
  if (!trusted)
    return;
  // The certificates carried in the signature serve as possible links of the chain; trust comes
  // from `trusted` alone.
  std::string const why = chain_fault(signer, p7->d.sign->cert, trusted);
  v.chained = why.empty();
  if (!v.chained)
    fault("the signer '" + by + "' does not chain to '" + trusted_path + "': " + why);
}

}

// An unsigned image, or one whose header cannot be read, is a fault only when the caller named a
// trusted certificate. Otherwise the view comes back without one.
Signature_view check_signature(Byte_view file, std::optional<std::string> const &trusted_cert)
{
  Signature_view v;
  auto fault = [&](std::string const &msg) { v.faults.push_back("signature: " + msg); };
  std::string pe_fault;
  std::optional<Pe_header> h = parse_pe(file, pe_fault);
  if (!h || !h->security_dir_size)
    {
      if (trusted_cert)
        fault("the image is not signed");
      return v;
    }
  v.present = true;
  uint64_t const table = h->security_dir_offset, size = h->security_dir_size;
  // All reading below starts from these two values, so a table outside the file ends the check.
  // With a file of 0x2000 bytes, a table at 0x1f00 of 0x200 bytes fails, as only 0x100 are left.
  // The two tests that follow merely report.
  if (table > file.size() || file.size() - table < size)
    {
      fault("the certificate table at " + hex(table) + " (" + hex(size) + " bytes) lies outside the file ("
            + hex(file.size()) + " bytes)");
      return v;
    }
  if (table + size != file.size())
    fault("the certificate table at " + hex(table) + " (" + hex(size) + " bytes) is not the last thing in the file ("
          + hex(file.size() - table - size) + " bytes follow it)");
  if (table % win_cert_align)
    fault("the certificate table at " + hex(table) + " is not on an 8-byte boundary");

  try
    {
      v.image_digest = hex_bytes(authenticode_digest(file, *h).data(), 32);
    }
  catch (Error const &e)
    {
      fault(std::string("the image's Authenticode digest cannot be computed: ") + e.what());
    }

  // Stays null when no certificate was named or it could not be read. check_pkcs7 then leaves out
  // the chain and still does its other checks.
  Cert trusted;
  if (trusted_cert)
    try
      {
        trusted = read_cert(*trusted_cert);
      }
    catch (Error const &e)
      {
        fault(e.what());
      }

  unsigned signatures = 0;
  // Visits one entry per pass. An accepted length is at least 8, so each pass moves forward and
  // the loop ends.
  for (uint64_t at = table; at < table + size;)
    {
      uint64_t const left = table + size - at;
      // With fewer than 8 bytes left the length counts as 0 and is refused below, so the revision
      // and type are read only from a complete header.
      uint32_t const length = left >= win_cert_header ? get32(&file[at]) : 0;
      std::string const entry = "the certificate entry at " + hex(at);
      if (length < win_cert_header || length > left)
        {
          fault(entry + " has a length of " + std::to_string(length) + " bytes, which does not fit the table's "
                + std::to_string(left) + " bytes left");
          break;
        }
      uint16_t const revision = get16(&file[at + 4]), type = get16(&file[at + 6]);
      if (revision != win_cert_revision || type != win_cert_pkcs_signed_data)
        fault(entry + " is of revision " + hex(revision) + ", type " + hex(type)
              + " (not a PKCS#7 signature, revision 0x200, type 0x2)");
      else
        {
          ++signatures;
          check_pkcs7(entry, &file[at + win_cert_header], &file[at] + length, trusted.get(),
                      trusted_cert.value_or(""), v, fault);
        }
      // The last entry may end the table without its full padding: a length of 1509 with 1510
      // bytes left goes on at 1510, not 1512.
      uint64_t const next = at + std::min<uint64_t>(align_up(length, win_cert_align), left);
      if (std::any_of(&file[at] + length, &file[0] + next, [](uint8_t b) { return b != 0; }))
        fault("the padding behind " + entry.substr(4) + " is not zero");
      at = next;
    }
  // Said only when there is no other fault, which would already tell more.
  if (!signatures && v.faults.empty())
    fault("the certificate table holds no signature");
  // A firmware boots the image when any one signature of the table is trusted, and nothing
  // would show which; zqimage sign writes one (and replaces an earlier one).
  v.signatures = signatures;
  if (signatures > 1)
    {
      // There may be fewer names than signatures, as check_pkcs7 can return before it knows the
      // signer.
      std::string names;
      for (std::string const &n : v.signers)
        names += (names.empty() ? "'" : ", '") + n + "'";
      fault("the certificate table holds " + std::to_string(signatures) + " signatures"
            + (names.empty() ? std::string() : " (by " + names + ")") + ": an image carries one");
    }
  else if (v.signers.size() == 1)
    v.signer = v.signers[0];
  return v;
}

}
