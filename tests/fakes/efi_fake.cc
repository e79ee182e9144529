/*
 * Serves a fake firmware console: the constructor wires two callbacks into a system table and
 * publishes it in efi_info. The callbacks ignore their interface argument and find their state
 * through current_fake_efi, so one instance can be live at a time.
 */
#include "efi_fake.h"

#include <cstring>

namespace zq_test {

Fake_efi *current_fake_efi;

static EFI_STATUS EFIAPI fake_output_string(SIMPLE_TEXT_OUTPUT_INTERFACE *, CHAR16 *s)
{
  std::u16string t;
  for (; *s; ++s)
    t += static_cast<char16_t>(*s);
  current_fake_efi->output_calls.push_back(t);
  return current_fake_efi->output_status;
}

static EFI_STATUS EFIAPI fake_read_key(SIMPLE_INPUT_INTERFACE *, EFI_INPUT_KEY *key)
{
  Fake_efi *f = current_fake_efi;
  if (f->read_calls >= static_cast<int>(f->keys.size()))
    {
      // Polls without a key count too.
      ++f->read_calls;
      return EFI_NOT_READY;
    }
  *key = f->keys[f->read_calls++];
  return EFI_SUCCESS;
}

Fake_efi::Fake_efi()
{
  con_out.OutputString = fake_output_string;
  con_in.ReadKeyStroke = fake_read_key;
  st.ConOut = &con_out;
  st.ConIn = &con_in;
  current_fake_efi = this;
  print_calls.clear();
  initialize_lib_calls = 0;
  efi_info.system_table = &st;
}

Fake_efi::~Fake_efi()
{
  current_fake_efi = nullptr;
  efi_info.system_table = nullptr;
}

// Call again after changing config: growth can move the vector's data.
void Fake_efi::apply_config()
{
  st.NumberOfTableEntries = config.size();
  st.ConfigurationTable = config.data();
}

} // namespace zq_test
