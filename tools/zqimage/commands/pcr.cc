// zqimage pcr: the PCR 9 and 12 values that a measured boot of an image extends, and the
// events in the order the loader logs them.

#include "command.h"

#include <algorithm>
#include <ostream>
#include <sstream>

#include "files.h"
#include "inspect.h"
#include "pcr.h"

namespace zqimage::cli {

namespace {

// The banks of --bank's list, or none when a word is empty or no bank the tool knows.
std::vector<std::string> bank_list(std::string const &text)
{
  std::vector<std::string> banks;
  // The added comma closes the last word, so that a trailing comma in the list leaves an empty
  // word behind it: "sha1," becomes "sha1,,", which reads as "sha1" and "", and the empty word is
  // refused below. Without it getline would stop after "sha1" and the list would pass.
  std::stringstream s(text + ",");
  for (std::string b; std::getline(s, b, ',');)
    {
      if (std::find(pcr_bank_names().begin(), pcr_bank_names().end(), b) == pcr_bank_names().end())
        return {};
      banks.push_back(b);
    }
  return banks;
}

int cmd_pcr(Args const &args, std::ostream &out, std::ostream &err)
{
  std::string const &path = args.operands[0];
  std::string const bank_text = args.has("bank") ? args.get("bank") : "sha256";
  std::vector<std::string> const banks = bank_list(bank_text);
  if (banks.empty())
    return usage(err, "--bank: '" + bank_text + "' is not a list of banks (sha1, sha256, sha384, sha512, comma-separated)");
  // Declared at this level because the byte view taken from it points into the mapping, which ends
  // with this object.
  std::optional<Mapped_file> mapped;
  if (!map_image(mapped, path, err))
    return 1;
  Byte_view const file = mapped->bytes();
  Pcr_prediction p;
  // Nothing goes to out until the whole prediction stands, so an image that fails here leaves only
  // the message on err.
  try
    {
      p = predict_pcrs(file, inspect_image(file, Data_digests::skipped), banks);
    }
  catch (Error const &e)
    {
      err << "zqimage: " << path << ": " << e.what() << "\n";
      return 1;
    }
  for (size_t n = 0; n < p.events.size(); ++n)
    {
      Pcr_event const &e = p.events[n];
      out << "event " << n << " pcr " << e.pcr << " EV_IPL " << in_quotes(e.event) << "\n";
      // The digests lie in the order of banks, as pcr9 and pcr12 do below: with sha1,sha256 index
      // 0 is sha1 in each of them.
      for (size_t i = 0; i < banks.size(); ++i)
        out << "  " << banks[i] << " " << e.digests[i] << "\n";
    }
  for (size_t i = 0; i < banks.size(); ++i)
    out << "pcr 9 " << banks[i] << " " << p.pcr9[i] << "\n";
  for (size_t i = 0; i < banks.size(); ++i)
    out << "pcr 12 " << banks[i] << " " << p.pcr12[i] << "\n";
  return 0;
}

}

// The operand bounds of 1 and 1 are what lets cmd_pcr read operands[0] without a check of its own.
Command pcr_command()
{
  return { "pcr", "pcr [--bank BANK,...] IMAGE", "predict the PCR 9 and 12 values that a measured boot of an image extends",
    "Replays the loader's measurements of IMAGE (measured-boot.md of the documentation): its\n"
    "command line, then each module's data (PCR 9), name and command line (PCR 12), one EV_IPL\n"
    "event each. Prints the events in order (\"event N pcr P EV_IPL \\\"TEXT\\\"\", then the digest\n"
    "of the measured bytes in each bank) and the values of PCR 9 and 12 after the boot, extended\n"
    "from zero (\"pcr P BANK HEX\"). Banks: sha1, sha256 (the default), sha384, sha512.\n",
    { { "bank", 'b', "BANK,...", "a list of banks", "the PCR banks to predict, comma-separated (default sha256)" } },
    1, 1, "pcr needs one image", "pcr takes one image", cmd_pcr };
}

}
