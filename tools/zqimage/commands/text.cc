// How the commands write what they read: names and command lines with escapes, attribute
// lists, the signature of an image.

#include "command.h"

#include <cstdio>

#include "sign.h"

namespace zqimage::cli {

// Bytes as printable text: control bytes, bytes from 0x7f on and (when `in_quotes`) '"' and
// '\\', otherwise blanks, are written as escapes.
std::string escape(std::string const &s, bool in_quotes)
{
  std::string out;
  for (unsigned char c : s)
    {
      if (in_quotes && (c == '"' || c == '\\'))
        {
          out += '\\';
          out += char(c);
        }
      else if (c < 0x20 || c >= 0x7f || (!in_quotes && (c == ' ' || c == '\\' || c == '=')))
        {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\x%02x", c);
          out += buf;
        }
      else
        out += char(c);
    }
  return out;
}

std::string in_quotes(std::string const &s) { return "\"" + escape(s, true) + "\""; }

std::string attr_text(std::vector<Attr> const &attrs)
{
  std::string out;
  for (Attr const &a : attrs)
    out += (out.empty() ? "" : " ") + escape(a.key, false) + "=" + in_quotes(a.value);
  return out;
}

// "signed by SUBJECT", "unsigned", "unreadable" when the signer cannot be read, or for more
// signatures than one "N signatures, by 'A', 'B' (an image carries one)".
std::string signature_text(Signature_view const &s)
{
  if (!s.present)
    return "unsigned";
  if (s.signatures > 1)
    {
      std::string names;
      for (std::string const &n : s.signers)
        names += (names.empty() ? ", by '" : ", '") + n + "'";
      return std::to_string(s.signatures) + " signatures" + names + " (an image carries one)";
    }
  if (s.signer.empty())
    return "unreadable";
  return "signed by " + s.signer;
}

}
