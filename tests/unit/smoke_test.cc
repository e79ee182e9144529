/*
 * Checks that panic prints its message and the reboot prompt, then throws zq_test::Rebooted.
 */
#include <gtest/gtest.h>
#include "harness.h"
#include "startup.h"
TEST(Smoke, PanicPrints)
{
  zq_test::Console_capture c;
  EXPECT_THROW(panic("No KIP found!"), zq_test::Rebooted);
  EXPECT_EQ(c.text(), "No KIP found!\n\n\x1b[1mKey press reboots...\x1b[m\nRebooting.\n\n");
}
