// Console hook, blocking read, panic and assertion output, the reboot prompt.
#include <gtest/gtest.h>

#include <cerrno>

#include "drivers.h"
#include "fakes.h"
#include "harness.h"
#include "startup_panic.h"

using zq_test::Console_capture;
using zq_test::Rebooted;

namespace {

// Drives console output, key input and the fatal paths against a recording UART and a test
// platform. Console_capture supplies both, and set_console or install_platform swaps in another
// one where a test needs it. Since a real reboot never comes back, the fake one throws Rebooted,
// which lets a test look at the output and at stop_record afterwards. The fatal paths print their
// message, show the prompt, wait for one key and reboot; without a console they go straight to the
// reboot.
TEST(Console, LineFeedGetsCarriageReturnAsSeparateBlockingWrites)
{
  Console_capture c;
  // The result counts the caller's three bytes, not the carriage return added on the way.
  EXPECT_EQ(console_write(1, "a\nb", 3), 3);
  std::vector<std::string> want = { "a", "\r", "\n", "b" };
  EXPECT_EQ(c.uart.calls, want);
  EXPECT_TRUE(c.uart.last_write_blocking);
  EXPECT_EQ(console_write(2, "\n", 1), 1);
  EXPECT_EQ(c.uart.out, "a\r\nb\r\n");
}

TEST(Console, OtherDescriptorsFailWithBadDescriptor)
{
  Console_capture c;
  for (int fd : { 0, 3, -1 })
    {
      // Cleared in each pass, so that the value checked below comes from this call.
      errno = 0;
      EXPECT_EQ(console_write(fd, "xy", 2), -1) << fd;
      EXPECT_EQ(errno, 9) << fd;
    }
  EXPECT_TRUE(c.uart.calls.empty());
}

TEST(Console, NullConsoleDropsTextAndReportsItWritten)
{
  Console_capture c;
  set_console(nullptr);
  EXPECT_EQ(console_write(1, "0123456789", 10), 10);
  // Descriptor 7 succeeds here although it would fail with a console set: the missing console is
  // decided before the descriptor is looked at.
  EXPECT_EQ(console_write(7, "abc", 3), 3);
  // With nothing to poll, the blocking read has to return -1 instead of waiting forever.
  EXPECT_EQ(console_getchar(), -1);
  EXPECT_TRUE(c.uart.calls.empty());
}

TEST(Console, GetcharPollsUntilAKeyArrives)
{
  Console_capture c;
  // -1 means that no key is waiting, so the key comes with the third poll.
  c.uart.input = { -1, -1, 'x' };
  EXPECT_EQ(console_getchar(), 'x');
  EXPECT_EQ(c.uart.get_char_calls, 3);
}

// A firmware's timer handler must not take the key from the receive FIFO first: every poll
// runs with IRQ and FIQ masked, and DAIF is as before once the key is in.
TEST(Console, GetcharPollsWithInterruptsMasked)
{
  struct Daif_uart : zq_test::Recording_uart
  {
    // mutable because get_char is const but has to record the mask it saw.
    mutable std::vector<uint64_t> daif_at_poll;
    int get_char(bool blocking) const override
    {
      daif_at_poll.push_back(host_daif);
      return Recording_uart::get_char(blocking);
    }
  };
  Console_capture c;
  Daif_uart uart;
  set_console(&uart);
  // 0x80 is DAIF's IRQ bit and 0x40 its FIQ bit. Starting from 0x80 shows that the old value is
  // restored: simply clearing both bits afterwards would leave 0 and unmask an IRQ that the caller
  // had masked.
  for (uint64_t before : { uint64_t(0), uint64_t(0x80) })
    {
      host_daif = before;
      uart.daif_at_poll.clear();
      uart.input = { -1, 'k' };
      EXPECT_EQ(console_getchar(), 'k');
      EXPECT_EQ(uart.daif_at_poll, (std::vector<uint64_t>{ before | 0xc0, before | 0xc0 }));
      EXPECT_EQ(host_daif, before);
    }
  // host_daif outlives this test, so leave it as the loop's first case had it.
  host_daif = 0;
}

TEST(Console, StandardOutputIsLineBuffered)
{
  Console_capture c;
  fprintf(zq_host_stdout, "abc");
  EXPECT_EQ(c.uart.out, "");
  fprintf(zq_host_stdout, "def\nrest");
  // Only the text up to the line feed has reached the UART; "rest" stays in the stream's buffer,
  // and raw() yields it too.
  EXPECT_EQ(c.uart.out, "abcdef\r\n");
  EXPECT_EQ(c.raw(), "abcdef\r\nrest");
}

// --- fatal path -----------------------------------------------------------------------------

std::string const Prompt = "\n\x1b[1mKey press reboots...\x1b[m\nRebooting.\n\n";

// want: the console; stop: the message the stop record keeps; exit_code: -1 for none
struct Panic_case { char const *what; std::function<void()> call; std::string want, stop; int exit_code = -1; };

TEST(FatalPath, MessagesPromptAndReboot)
{
  std::string const long_name(600, 'n');
  // panic ends its console output with a line feed of its own, even behind a message that has one,
  // but the record keeps the message without it. Successive stop_printf and panic texts add up in
  // the record ("part 1, " and "part 2"), while text written with fputs reaches the console only.
  std::vector<Panic_case> cases = {
    { "panic", [] { panic("No KIP found!"); }, "No KIP found!\n" + Prompt, "No KIP found!" },
    { "panic with newline", [] { panic("Bogus '-modaddr 0x%lx' parameter\n", ~0UL); },
      "Bogus '-modaddr 0xffffffffffffffff' parameter\n\n" + Prompt, "Bogus '-modaddr 0xffffffffffffffff' parameter\n" },
    { "assertion", [] { assert_fail("mbi->mods_count <= 128", "src/startup", 824, "void startup(const char*)"); },
      "src/startup:824: void startup(const char*): Assertion `mbi->mods_count <= 128' failed.\nAssertion\n" + Prompt,
      "src/startup:824: void startup(const char*): Assertion `mbi->mods_count <= 128' failed.\nAssertion" },
    { "assertion without function", [] { assert_fail("x", "f.cc", 1, nullptr); },
      "f.cc:1: ?function?: Assertion `x' failed.\nAssertion\n" + Prompt, "f.cc:1: ?function?: Assertion `x' failed.\nAssertion" },
    { "message in parts", [] { stop_printf(true, "part %d, ", 1); panic("part %d", 2); },
      "part 1, part 2\n" + Prompt, "part 1, part 2" },
    // the console has all of it, the record what fits
    { "message longer than the record", [&] { panic("%s!", long_name.c_str()); },
      long_name + "!\n" + Prompt, long_name.substr(0, sizeof(stop_record.message) - 1) },
    { "exit", [] { fatal_exit(5); }, Prompt, "", 5 },
    { "message, then exit", [] { stop_printf(true, "fatal: %s\n", "no room"); fputs("behind it\n", zq_host_stdout); fatal_exit(5); },
      "fatal: no room\nbehind it\n" + Prompt, "fatal: no room\n", 5 },
    { "reboot_on_key", [] { reboot_on_key(); }, Prompt, "" },
  };
  for (auto const &pc : cases)
    {
      // A new capture for each case, so that the output and the reboot and key counts start from
      // nothing.
      Console_capture c;
      EXPECT_THROW(pc.call(), Rebooted) << pc.what;
      EXPECT_EQ(c.text(), pc.want) << pc.what;
      EXPECT_EQ(c.platform.reboots, 1) << pc.what;
      EXPECT_EQ(c.uart.get_char_calls, 1) << pc.what;
      EXPECT_EQ(std::string(stop_record.message, stop_record.length), pc.stop) << pc.what;
      // The terminator must be there even when the message was cut, which is why the long case
      // expects one character less than the array holds.
      EXPECT_EQ(stop_record.message[stop_record.length], '\0') << pc.what;
      EXPECT_TRUE(stop_record.prompted) << pc.what;
      // -1 stands for a stop without an exit code; this works because the cases that exit use 5.
      EXPECT_EQ(stop_record.exited ? stop_record.exit_code : -1, pc.exit_code) << pc.what;
    }
}

int assert_line;

int checked_half(int v)
{
  // Has to stay directly above the assertion, as the + 1 refers to the next line.
  assert_line = __LINE__ + 1;
  zq_assert(v % 2 == 0);
  return v / 2;
}

TEST(FatalPath, AssertMacroNamesFileLineAndSignature)
{
  Console_capture c;
  EXPECT_THROW(checked_half(3), Rebooted);
  // The signature with {anonymous} is GCC's spelling, and the path is the one the compiler was
  // given for this source.
  EXPECT_EQ(c.text(), "tests/unit/console_test.cc:" + std::to_string(assert_line)
                        + ": int {anonymous}::checked_half(int): Assertion `v % 2 == 0' failed.\nAssertion\n" + Prompt);
}

TEST(FatalPath, WithoutConsoleRebootsAtOnce)
{
  Console_capture c;
  set_console(nullptr);
  EXPECT_THROW(panic("quiet"), Rebooted);
  EXPECT_EQ(c.uart.out, "");
  EXPECT_EQ(c.uart.get_char_calls, 0);
}

// Counts the call and returns, so control gets past the reboot.
struct Returning_reboot : zq_test::Test_platform
{
  void reboot() override { ++reboots; }
};

TEST(FatalPath, RebootThatReturnsHangs)
{
  Console_capture c;
  Returning_reboot p;
  install_platform(&p);
  // When reboot() comes back, the code must not return to its caller; it ends in the hang, which
  // the tests see as Hung. The count is read from p because it replaced the capture's platform.
  EXPECT_THROW(reboot_on_key(), zq_test::Hung);
  EXPECT_EQ(p.reboots, 1);
  EXPECT_EQ(c.text(), Prompt);
}

TEST(FatalPath, ExitTakesTheRebootPath)
{
  Console_capture c;
  EXPECT_THROW(fatal_exit(-100), Rebooted);
  EXPECT_TRUE(stop_record.exited);
  // A negative code must come through with its sign.
  EXPECT_EQ(stop_record.exit_code, -100);
}

} // namespace
