#pragma once
// The loader's command-line options: the option search, number and size reading, and the
// readers of the options the startup sequence acts on.

#include <stdint.h>

// The loader's options, each spelt once: the loader's readers find them by these names, and the
// image tool walks loader_option_table to say what the loader would not take as written.
namespace Loader_option {
inline constexpr char noserial[] = "-noserial";
inline constexpr char wait[] = "-wait";
inline constexpr char verify[] = "-verify";
inline constexpr char nomeasure[] = "-nomeasure";
inline constexpr char maxmem[] = "-maxmem=";
inline constexpr char presetmem[] = "-presetmem=";
inline constexpr char modaddr[] = "-modaddr";
inline constexpr char mem[] = "-mem=";
}

// How the loader takes an option: as a flag wherever a word starts with its name, the first
// word that starts with it (the others ignored), or every such word.
enum class Option_taken : unsigned char { Flag, First, Every };
struct Loader_option_entry
{
  char const *name;
  Option_taken taken;
};
inline constexpr Loader_option_entry loader_option_table[] = {
  { Loader_option::noserial, Option_taken::Flag },   { Loader_option::wait, Option_taken::Flag },
  { Loader_option::verify, Option_taken::Flag },     { Loader_option::nomeasure, Option_taken::Flag },
  { Loader_option::maxmem, Option_taken::First },
  { Loader_option::presetmem, Option_taken::First }, { Loader_option::modaddr, Option_taken::First },
  { Loader_option::mem, Option_taken::Every },
};

// The length of an option's name: where its value starts.
template <unsigned long N> constexpr unsigned long option_length(char const (&)[N]) { return N - 1; }

// The occurrence of name in cmdline that starts a word (at the start of the line or after
// white space), or null.
char const *find_option(char const *cmdline, char const *name);
// A number with base by prefix and an optional suffix k/K, M or G; 1 when the number does
// not fit in 64 bits (value is then all ones), else 0. end is set behind what was read.
int parse_size(char const *text, unsigned long long *value, char const **end);

// Module area address without "-modaddr".
enum : unsigned long { Default_mod_addr = 0x01100000 };

// "-maxmem=": the RAM list's size limit in bytes (MiB given in decimal), all ones without it.
unsigned long long read_maxmem(char const *cmdline);
// "-mem=SIZE@ADDRESS", any number of times: adds each valid one to the RAM list as ".ram";
// true when at least one was valid (even if the list's limit dropped it). A range that wraps
// past the top of the address space stops the boot, naming the option.
bool add_mem_options(char const *cmdline);
// "-modaddr": the module area address, rounded up to 4096 (Default_mod_addr without it);
// panics on the value all ones.
unsigned long read_modaddr(char const *cmdline);
// "-presetmem=": true when given, with the low 8 bits of its number in value.
bool read_presetmem(char const *cmdline, uint8_t *value);
