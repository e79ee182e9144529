// zqimage sign: an image signed for Secure Boot.

#include "command.h"

#include <ostream>

#include "files.h"
#include "sign.h"

namespace zqimage::cli {

// Refuses an output that is one of the signing key's files.
void refuse_signing_inputs(std::string const &out, Signing_key const &key)
{
  // A path left empty names no file, so there is nothing to compare.
  if (!key.key_path.empty())
    refuse_output_over(out, "key", key.key_path);
  if (!key.cert_path.empty())
    refuse_output_over(out, "certificate", key.cert_path);
  // Only the file: form of the passphrase names a file. rfind at position 0 is a prefix test, and
  // file:pw.txt gives pw.txt once its first five characters are cut.
  if (key.passphrase.rfind("file:", 0) == 0)
    refuse_output_over(out, "passphrase file", key.passphrase.substr(5));
}

namespace {

int cmd_sign(Args const &args, std::ostream &out, std::ostream &err)
{
  if (!args.has("key"))
    return usage(err, "sign needs --key");
  if (!args.has("cert"))
    return usage(err, "sign needs --cert");
  std::string const image_path = args.operands[0], out_path = args.get("output", image_path);
  Signing_key const key = { args.get("key"), args.get("cert"), args.get("pass") };
  try
    {
      // Has to come before the write, which would put the image in place of the key, certificate
      // or passphrase file. The comparison is by device and inode, so a link or another spelling
      // of the path is caught too.
      refuse_signing_inputs(out_path, key);
      // The image is read whole into memory and its file closed before the write starts, so the
      // output may be the input itself.
      Bytes image = sign_image(read_file(image_path, "image"), key);
      write_file_atomic(out_path, image);
      out << out_path << ": signed, " << image.size() << " bytes\n";
      return 0;
    }
  catch (Error const &e)
    {
      // Errors of the key and of the output arrive here too, and are reported under the image's
      // path.
      err << "zqimage: " << image_path << ": " << e.what() << "\n";
      return 1;
    }
}

}

Command sign_command()
{
  return { "sign", "sign --key KEY.pem --cert CERT.pem [--pass SOURCE] [-o OUT.efi] IMAGE",
    "sign an image for Secure Boot (Authenticode, SHA-256)",
    "Appends an Authenticode signature of the whole image (PKCS#7 over its SHA-256 Authenticode\n"
    "digest, covering the loader, the directory and every module) as the PE certificate table,\n"
    "sets the header's certificate-table entry and checksum; an earlier signature is replaced.\n"
    "The output (IMAGE itself without -o) is written atomically. See signing.md of the\n"
    "documentation (share/doc/zq_bootstrap under the prefix).\n",
    { { "key", 0, "KEY.pem", "a file", "the private key (PEM), possibly encrypted" },
      { "cert", 0, "CERT.pem", "a file", "the key's certificate (PEM)" },
      { "pass", 0, "SOURCE", "a source", "the key's passphrase: pass:TEXT, env:VARIABLE or file:PATH" },
      { "output", 'o', "OUT.efi", "a file", "the signed image to write (default: IMAGE)" } },
    1, 1, "sign needs an image", "more than one image", cmd_sign };
}

}
