// zqimage list (with and without --check) and verify on arbitrary files, run in-process as
// the command line runs them: the input is written to a memory file and its /proc path handed
// to the tool.
//
// Findings besides sanitizer reports and uncaught exceptions: an exit status other than 0 or
// 1, a listing that succeeds although the reader could not read everything (or, with --check,
// a digest is BAD) or fails although neither, a verify that calls an image sound although its
// reader or the signature check found faults (or the reverse).

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <string>

#include "cli.h"
#include "inspect.h"
#include "sign.h"
#include "support.h"

extern "C" int LLVMFuzzerTestOneInput(uint8_t const *data, size_t size)
{
  static int fd = memfd_create("zqimage-fuzz", 0);
  static std::string const path = "/proc/self/fd/" + std::to_string(fd);
  if (fd < 0 || ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size))
    return 0;

  zqimage::Bytes const file(data, data + size);
  zqimage::Image_view const v = zqimage::inspect_image(file);
  // a signature's faults count for verify as well
  bool const signature_sound = zqimage::check_signature(file, std::nullopt).faults.empty();

  // list reads no module data (its status: what could be read); list --check takes the digests
  std::ostringstream out, err;
  int const plain = zqimage::run({ "list", path }, out, err);
  fuzz_check(plain == 0 || plain == 1);
  fuzz_check((plain == 0) == v.read_faults.empty());
  int const list = zqimage::run({ "list", "--check", path }, out, err);
  fuzz_check(list == 0 || list == 1);
  bool const digests_match = std::none_of(v.modules.begin(), v.modules.end(),
                                          [](zqimage::Module_view const &m) { return m.digest_state() == "BAD"; });
  fuzz_check((list == 0) == (v.read_faults.empty() && digests_match));

  std::ostringstream vout, verr;
  int const verify = zqimage::run({ "verify", path }, vout, verr);
  fuzz_check(verify == 0 || verify == 1);
  fuzz_check((verify == 0) == (v.faults.empty() && signature_sound));
  fuzz_check(verify == 1 || list == 0);
  return 0;
}
