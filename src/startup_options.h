#pragma once
// The loader's command-line options: the option search, number and size reading, and the
// readers of the options the startup sequence acts on.

#include <stdint.h>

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
