#pragma once
// A fake system table (its console's output and key input recorded and served), and what the
// host platform's UEFI library calls kept (src/host/efi_host.cc).

#include <string>
#include <vector>

#include "efi.h"
#include "host_platform.h"

namespace zq_test {

struct Fake_efi
{
  Fake_efi();
  ~Fake_efi();
  EFI_SYSTEM_TABLE st{};
  SIMPLE_TEXT_OUTPUT_INTERFACE con_out{};
  SIMPLE_INPUT_INTERFACE con_in{};
  std::vector<EFI_CONFIGURATION_TABLE> config;
  // firmware side of the console
  std::vector<std::u16string> output_calls;   // one entry per OutputString call
  std::vector<EFI_INPUT_KEY> keys;             // ReadKeyStroke results, in order
  EFI_STATUS output_status = EFI_SUCCESS;
  int read_calls = 0;
  void apply_config();
};

extern Fake_efi *current_fake_efi;
inline std::vector<std::string> &print_calls = zq_host::firmware_prints;  // Print() texts, narrowed to bytes
inline int &initialize_lib_calls = zq_host::initialize_lib_calls;

} // namespace zq_test
