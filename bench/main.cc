// The loader's bulk work on the host, against the C library's routines over the same bytes.
//
//   zq_bench [Google Benchmark options]    e.g. --benchmark_filter=relocation
//
// Prints one line per benchmark: the loader's time per operation, the floor's, their ratio, for
// the relocation also the ratio to the C library's routine called in the same pieces as the
// loader calls it ("calls"), and the goal. --benchmark_out=FILE --benchmark_out_format=json
// keeps the full results. With --benchmark_repetitions the table shows the medians.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench_support.h"

namespace {

struct Goal
{
  char const *prefix;
  double ratio;       // at most this ratio, or
  double micros;      // at most this time per operation
  char const *text;
};

Goal const Goals[] = {
  { "relocation/", 1.2, 0, "ratio <= 1.2" },
  { "elf/", 1.2, 0, "ratio <= 1.2" },
  { "preset/", 1.1, 0, "ratio <= 1.1" },
  { "bookkeeping/", 0, 1000, "< 1 ms" },
  { "md5/", 1.5, 0, "ratio <= 1.5" },
};

Goal const *goal_of(std::string const &name)
{
  for (Goal const &g : Goals)
    if (name.compare(0, std::strlen(g.prefix), g.prefix) == 0)
      return &g;
  return nullptr;
}

double counter(benchmark::BenchmarkReporter::Run const &run, char const *name)
{
  auto it = run.counters.find(name);
  return it == run.counters.end() ? 0 : static_cast<double>(it->second);
}

// One table row per run.
class Table_reporter : public benchmark::BenchmarkReporter
{
public:
  bool ReportContext(Context const &context) override
  {
    PrintBasicContext(&GetErrorStream(), context);
    std::printf("%-44s %12s %12s %7s %7s  %s\n", "benchmark", "loader us", "floor us", "ratio",
                "calls", "goal");
    std::fflush(stdout);
    return true;
  }

  void ReportRuns(std::vector<Run> const &runs) override
  {
    for (Run const &run : runs)
      {
        // with repetitions: only the medians
        if (run.repetitions > 1
            && (run.run_type != Run::RT_Aggregate || run.aggregate_name != "median"))
          continue;
        std::string const name = run.run_name.function_name;
        if (run.error_occurred)
          {
            std::printf("%-44s ERROR: %s\n", name.c_str(), run.error_message.c_str());
            ++_errors;
            continue;
          }
        double const us = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit)
                          * 1e6;
        double const ratio = counter(run, "ratio"), calls = counter(run, "calls_ratio");
        Goal const *g = goal_of(name);
        bool met = g && (g->ratio ? ratio <= g->ratio : us < g->micros);
        char calls_text[16] = "-";
        if (calls > 0)
          std::snprintf(calls_text, sizeof(calls_text), "%.3f", calls);
        std::string note;
        if (double const sorter = counter(run, "sorter_us"))
          note = " (sorter alone " + std::to_string(static_cast<int>(sorter + 0.5)) + " us)";
        std::printf("%-44s %12.2f %12.2f %7.3f %7s  %s %s%s\n", name.c_str(), us,
                    counter(run, "floor_us"), ratio, calls_text, g ? g->text : "-",
                    g ? (met ? "met" : "MISSED") : "", note.c_str());
        std::fflush(stdout);
        ++(met ? _met : _missed);
      }
  }

  void Finalize() override
  {
    std::printf("%u goals met, %u missed, %u errors (goals are reported, not enforced)\n", _met,
                _missed, _errors);
  }

  unsigned errors() const { return _errors; }

private:
  unsigned _met = 0, _missed = 0, _errors = 0;
};

} // namespace

int main(int argc, char **argv)
{
  // 0.2 s of the loader's time per run unless asked otherwise: the whole set in a few minutes
  std::vector<char *> args(argv, argv + argc);
  static char min_time[] = "--benchmark_min_time=0.2";
  bool given = false;
  for (char *a : args)
    given |= std::strncmp(a, "--benchmark_min_time", 20) == 0;
  if (!given)
    args.insert(args.begin() + 1, min_time);
  argc = static_cast<int>(args.size());
  args.push_back(nullptr);
  argv = args.data();

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 2;
  zq_bench::install_environment();
  zq_bench::register_relocation();
  zq_bench::register_elf();
  zq_bench::register_preset();
  zq_bench::register_bookkeeping();
  zq_bench::register_md5();

  Table_reporter table;
  benchmark::RunSpecifiedBenchmarks(&table);
  benchmark::Shutdown();
  return table.errors() ? 1 : 0;
}
