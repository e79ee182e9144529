#pragma once
// The fatal path: a message, the key prompt, the reboot. Every subsystem reaches it from here;
// it reaches nothing but the C library's output: waiting for the key and resetting the machine
// are hooks that the platform selection installs (install_platform, platform.h).
// zq_assert is for the loader's own invariants; inputs (the image, options, the firmware's
// answers) that the loader cannot go on from get a panic naming what is wrong.

#include <stdarg.h>

// What the fatal path takes from below it, installed by the platform selection. Null until a
// platform is selected: no key is waited for, and the stop ends in zq_hang.
struct Fatal_hooks
{
  void (*wait_key)();   // one key from the console (at once without a console)
  void (*reset)();      // the platform's reboot; returns when it cannot reset
};
void set_fatal_hooks(Fatal_hooks hooks);

// The stop as the fatal path keeps it beside the console: the text of its message (what panic,
// assert_fail and stop_printf(true, ...) printed, cut to the room), the code exit was called with, and
// whether the prompt was reached. Host boots read it instead of the console; a debugger on a
// stopped board may too.
struct Stop_record
{
  unsigned length;      // of message, without its NUL
  bool prompted;        // the key prompt was printed
  bool exited;          // stopped by exit(exit_code)
  int exit_code;
  char message[512];
};
extern Stop_record stop_record;

[[noreturn]] void panic(char const *format, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void assert_fail(char const *expression, char const *file, int line,
                              char const *function);
[[noreturn]] void reboot_on_key();
// The C library's exit in this system: the code is kept in the stop record, then the prompt.
[[noreturn]] void fatal_exit(int code);

// printf; with stop, the text is a part of a stop's message, printed before the stop itself,
// and kept too (what the loader prints behind it, such as a dumped list, is not part of it).
// One function for both, so that printers of lines that are sometimes a stop's need no more.
int stop_printf(bool stop, char const *format, ...) __attribute__((format(printf, 2, 3)));
int stop_vprintf(bool stop, char const *format, va_list args) __attribute__((format(printf, 2, 0)));

// Consistency check naming the file, the line and the full function signature.
#define zq_assert(expr)                                                                      \
  ((expr) ? static_cast<void>(0) : assert_fail(#expr, __FILE__, __LINE__, __PRETTY_FUNCTION__))

// An endless stop (a spin on the target; host builds let the test harness take over).
[[noreturn]] void zq_hang();
