#pragma once
// Secure Boot signatures of boot images: an Authenticode signature (PKCS#7 SignedData over the
// image's SHA-256 Authenticode digest, made and checked with OpenSSL's libcrypto) as the PE
// certificate table at the end of the file. It covers the whole image: the loader, the
// directory and every module.

#include <optional>
#include <string>
#include <vector>

#include "bytes.h"

namespace zqimage {

struct Signing_key
{
  std::string key_path;   // PEM private key, possibly encrypted
  std::string cert_path;  // PEM certificate of that key
  // The key's passphrase: "pass:TEXT", "env:VARIABLE" or "file:PATH" (its first line); empty
  // for a key without one.
  std::string passphrase;
};

// `image` signed: a certificate table at its end (an earlier signature) removed, the header's
// certificate-table entry set, the signature appended, the checksum recomputed. Throws Error.
Bytes sign_image(Bytes image, Signing_key const &key);

struct Signature_view
{
  bool present = false;             // the header names a certificate table
  std::vector<std::string> faults;  // each begins with "signature: "
  unsigned signatures = 0;          // PKCS#7 signatures in the certificate table
  std::vector<std::string> signers; // the subject of every signature's signer that was read
  std::string signer;               // the signer's subject when the table holds one signature
  std::string signed_digest;        // the digest the signature carries (hex), when read
  std::string image_digest;         // the image's Authenticode digest (hex), when computed
  bool chained = false;             // the signer chains to the trusted certificate
};

// Checks the signature of an image: the certificate table is the last thing in the file, holds
// one PKCS#7 signature (more are a fault, which names all signers) whose signed digest is the image's Authenticode digest and whose
// signer's key made it; with `trusted_cert` (a PEM file) the signer must chain to that
// certificate. An unsigned image has no faults unless a trusted certificate is given.
Signature_view check_signature(Byte_view file, std::optional<std::string> const &trusted_cert);

}
