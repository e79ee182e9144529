#pragma once
// Measured boot: what the loader extends into the TPM, in which order, and the event data it
// logs with each extension. The loader makes the measurements (module_measure.cc) through the
// firmware; the image tool predicts the PCR values from the image file (zqimage pcr). Both walk
// the image with for_each_measurement, so that they measure the same bytes in the same order.
// docs/measured-boot.md is the contract.

#include <stdint.h>

namespace Measure {
enum : uint32_t {
  Pcr_modules = 9,     // every module's data
  Pcr_cmdlines = 12,   // the loader's command line, every module's name and command line
  Ev_ipl = 0xd,        // the event type of every measurement (EV_IPL)
};
// The room for an event's text, its NUL included; the text is cut to fit.
enum : unsigned { Event_room = 64 };
}

// One measurement: size bytes at data hashed and extended into pcr, logged with the event data
// that measurement_text makes of prefix and name.
struct Measurement
{
  uint32_t pcr;
  void const *data;
  uint64_t size;
  char const *prefix, *name;
};

// The event data of m: its prefix, then its name, cut to Measure::Event_room - 1 bytes,
// NUL-terminated in out (of Event_room bytes; the NUL is not part of the event). Returns its
// length.
inline unsigned measurement_text(char *out, Measurement const &m)
{
  unsigned n = 0;
  for (char const *s = m.prefix; *s && n < Measure::Event_room - 1; ++s)
    out[n++] = *s;
  for (char const *s = m.name; *s && n < Measure::Event_room - 1; ++s)
    out[n++] = *s;
  out[n] = 0;
  return n;
}

// The measurements of an image in order: the loader's command line, then for each module in
// directory order its data (PCR 9), its name and its command line (PCR 12). Strings are measured
// without their NUL; an absent one as empty. Image gives count(), data(i, &size), name(i),
// cmdline(i) (modules) and loader_cmdline(); sink takes each Measurement.
template <class Image, class Sink> void for_each_measurement(Image const &image, Sink &&sink)
{
  auto string = [&](char const *prefix, char const *s, char const *name) {
    s = s ? s : "";
    sink(Measurement{ Measure::Pcr_cmdlines, s, __builtin_strlen(s), prefix, name });
  };
  string("loader command line", image.loader_cmdline(), "");
  unsigned const count = image.count();
  for (unsigned i = 0; i < count; ++i)
    {
      char const *name = image.name(i);
      name = name ? name : "";
      uint64_t size = 0;
      void const *data = image.data(i, &size);
      sink(Measurement{ Measure::Pcr_modules, data, size, "module data: ", name });
      string("module name: ", name, name);
      string("module command line: ", image.cmdline(i), name);
    }
}
