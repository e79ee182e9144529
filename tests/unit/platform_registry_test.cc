// Platform selection over a registry, and the constructor tables.
#include <gtest/gtest.h>

#include "harness.h"
#include "startup.h"

using zq_test::Test_platform;

namespace {

// Checks that a platform is chosen from a table of pointers by its probe answer and that a
// constructor table is run in order. Each case describes a registry as indices into a vector of
// fake platforms, so the chosen pointer and the init counts can be compared after the call. The
// choice is also stored in the static Platform_base::platform, which outlives a test and is
// therefore reset around the calls.
struct Registry_case
{
  char const *what;
  std::vector<int> entries;      // -1: null entry; otherwise index into the platforms
  std::vector<bool> probes;      // probe() result of platform i
  int selected;                  // index of the platform selected, -1 for none
  std::vector<int> init_calls;   // init() calls per platform
};

TEST(PlatformRegistry, FirstMatchingEntryIsSelectedAndInitialised)
{
  std::vector<Registry_case> cases = {
    { "empty", {}, {}, -1, {} },
    { "only entry refuses", { 0 }, { false }, -1, { 0 } },
    { "null then valid", { -1, 0 }, { true }, 0, { 1 } },
    { "first match only", { 0, 1 }, { true, true }, 0, { 1, 0 } },
    { "skip refusing", { 0, -1, 1, 2 }, { false, true, true }, 1, { 0, 1, 0 } },
  };
  for (auto const &c : cases)
    {
      std::vector<Test_platform> p(c.probes.size());
      for (size_t i = 0; i < p.size(); ++i)
        p[i].probe_result = c.probes[i];
      std::vector<Platform_base *> reg;
      for (int e : c.entries)
        reg.push_back(e < 0 ? nullptr : &p[e]);
      install_platform(nullptr);
      Platform_base *got = select_platform(reg.data(), reg.data() + reg.size());
      Platform_base *want = c.selected < 0 ? nullptr : &p[c.selected];
      EXPECT_EQ(got, want) << c.what;
      EXPECT_EQ(Platform_base::platform, want) << c.what;
      for (size_t i = 0; i < p.size(); ++i)
        EXPECT_EQ(p[i].init_calls, c.init_calls[i]) << c.what << " platform " << i;
    }
  install_platform(nullptr);
}

// The selection installs the fatal path's hooks: a stop waits for a key on the console and
// resets through the selected platform; before any, it neither waits nor resets but hangs.
TEST(PlatformRegistry, SelectionInstallsTheFatalPathsHooks)
{
  zq_test::Console_capture c;
  install_platform(nullptr);
  EXPECT_THROW(panic("before"), zq_test::Hung);
  EXPECT_EQ(c.uart.get_char_calls, 0);
  EXPECT_EQ(c.text(), "before\n\n\x1b[1mKey press reboots...\x1b[m\nRebooting.\n\n");

  Test_platform p;
  Platform_base *reg[] = { &p };
  ASSERT_EQ(select_platform(reg, reg + 1), &p);
  EXPECT_THROW(panic("after"), zq_test::Rebooted);
  EXPECT_EQ(c.uart.get_char_calls, 1);
  EXPECT_EQ(p.reboots, 1);
  EXPECT_EQ(c.platform.reboots, 0);
}

TEST(PlatformRegistry, NoPlatformHangsWithMessage)
{
  zq_test::Console_capture c;
  install_platform(nullptr);
  EXPECT_THROW(select_platform(), zq_test::Hung);  // the host build links no board
  EXPECT_EQ(c.text(), "No platform found, hangup.\n");
  EXPECT_EQ(std::string(stop_record.message), "No platform found, hangup.\n");
  EXPECT_FALSE(stop_record.prompted);
}

std::vector<int> ctor_log;
void ctor_a() { ctor_log.push_back(1); }
void ctor_b() { ctor_log.push_back(2); }

TEST(CtorTable, RunsEntriesInOrderAndSkipsNull)
{
  Ctor_function const table[] = { ctor_a, nullptr, ctor_b, ctor_a };
  ctor_log.clear();
  run_ctor_table(table, table + 4);
  EXPECT_EQ(ctor_log, (std::vector<int>{ 1, 2, 1 }));
  ctor_log.clear();
  // Begin equal to end is an empty table: nothing may run, although the first entry is callable.
  run_ctor_table(table, table);
  EXPECT_TRUE(ctor_log.empty());
}

} // namespace
