#pragma once
// The PCR values that a measured boot of an image extends (docs/measured-boot.md): the loader's
// measurements (src/measurements.h) replayed over the image file, in the banks asked for.

#include <cstdint>
#include <string>
#include <vector>

#include "bytes.h"
#include "inspect.h"

namespace zqimage {

// The hash algorithms of the TPM's PCR banks that the prediction knows, by tpm2-tools' names.
std::vector<std::string> const &pcr_bank_names();

struct Pcr_event
{
  uint32_t pcr;
  std::string event;                  // the event data (a text)
  std::vector<std::string> digests;   // of the measured bytes, one per bank, in hexadecimal
};

struct Pcr_prediction
{
  std::vector<std::string> banks;
  std::vector<Pcr_event> events;      // in the order the loader extends them
  // the value of each PCR after the boot, from zero, one per bank, in hexadecimal
  std::vector<std::string> pcr9, pcr12;
};

// Predicts the PCRs for the image v read from file, in the banks given (pcr_bank_names());
// throws Error when the image cannot be measured as the loader would (no payload, a module's
// data outside the file, a record or string that could not be read) or a bank is unknown.
Pcr_prediction predict_pcrs(Byte_view file, Image_view const &v, std::vector<std::string> const &banks);

}
