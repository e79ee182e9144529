#pragma once
// The fatal path: a message, the key prompt, the reboot. Every subsystem reaches it from here.
// zq_assert is for the loader's own invariants; inputs (the image, options, the firmware's
// answers) that the loader cannot go on from get a panic naming what is wrong.

[[noreturn]] void panic(char const *format, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void assert_fail(char const *expression, char const *file, int line,
                              char const *function);
[[noreturn]] void reboot_on_key();

// Consistency check naming the file, the line and the full function signature.
#define zq_assert(expr)                                                                      \
  ((expr) ? static_cast<void>(0) : assert_fail(#expr, __FILE__, __LINE__, __PRETTY_FUNCTION__))

// An endless stop (a spin on the target; host builds let the test harness take over).
[[noreturn]] void zq_hang();
