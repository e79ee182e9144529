// zqimage verify: every structural rule, digest and signature of an image.

#include "command.h"

#include <ostream>

#include "files.h"
#include "inspect.h"
#include "sign.h"

namespace zqimage::cli {

namespace {

int cmd_verify(Args const &args, std::ostream &out, std::ostream &err)
{
  std::string const &path = args.operands[0];
  std::optional<Mapped_file> mapped;
  if (!map_image(mapped, path, err))
    return 1;
  Byte_view const file = mapped->bytes();
  // Without --cert this stays nullopt, so that check_signature can tell "no certificate asked for"
  // from one that was given.
  std::optional<std::string> const cert = args.has("cert") ? std::optional(args.get("cert")) : std::nullopt;
  // Both checks run before anything is judged, so one run reports the faults of both, the
  // signature's first.
  Signature_view const sig = check_signature(file, cert);
  // Unlike pcr, this call does not pass Data_digests::skipped: the closing line speaks for the
  // digests.
  Image_view v = inspect_image(file);
  std::vector<std::string> faults = sig.faults;
  faults.insert(faults.end(), v.faults.begin(), v.faults.end());
  for (std::string const &f : faults)
    out << path << ": " << f << "\n";
  if (!faults.empty())
    {
      out << path << ": " << faults.size() << (faults.size() == 1 ? " fault\n" : " faults\n");
      return 1;
    }
  // Reached only with an empty fault list, so the chain to cert can be stated as a fact:
  // check_signature was given the certificate and reported nothing. An image without a signature
  // gets just the line below.
  if (sig.present)
    out << path << ": " << signature_text(sig) << ", Authenticode digest (SHA-256) " << sig.signed_digest
        << (cert ? ", chains to '" + *cert + "'" : std::string()) << "\n";
  out << path << ": ok, " << v.num_mods << " modules, all digests match\n";
  return 0;
}

}

Command verify_command()
{
  return { "verify", "verify [--cert CERT.pem] IMAGE", "check every structural rule, digest and signature of an image",
    "Checks the PE/COFF header, the info block, the placement of the payload, the directory, the\n"
    "attribute lists and every digest, and of a signed image the signature: the certificate\n"
    "table ends the file, the signed digest is the image's Authenticode digest, the signer's key\n"
    "made the signature, and with --cert the signer chains to that certificate. Prints each\n"
    "fault found (a signature's begin with \"signature:\") and exits with 0 only if there is none.\n",
    { { "cert", 0, "CERT.pem", "a file", "require a signature that chains to this certificate (PEM)" } },
    1, 1, "verify needs one image", "verify needs one image", cmd_verify };
}

}
