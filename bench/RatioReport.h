// Benchmarks here are judged as ratios against a floor measured in the same run, so
// that the machine's speed cancels out. Each binary registers its benchmarks as usual
// and names the pairs to compare; the report prints each ratio and whether it meets
// its target.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace bench {

// Which of a benchmark's repetitions stands for it. The median suits measures long
// enough that a busy moment is a small part of them; for a few nanoseconds, where a
// single interruption moves the median, the fastest repetition of each side is the
// figure that a quiet run repeats.
enum class Statistic { median, fastest };

struct Ratio {
    std::string measured;
    std::string floor;
    double target;  // the measured time may be at most this many times the floor
    Statistic statistic = Statistic::median;
};

class CollectingReporter : public benchmark::ConsoleReporter {
public:
    // The CPU time of one iteration in each repetition, in nanoseconds, by benchmark.
    std::map<std::string, std::vector<double>> repetitions;

    // The benchmark's figure, or a negative number when it did not run.
    double figure(const std::string& name, Statistic statistic) const
    {
        auto found = repetitions.find(name);
        if (found == repetitions.end() || found->second.empty())
            return -1;
        std::vector<double> times = found->second;
        std::sort(times.begin(), times.end());
        if (statistic == Statistic::fastest)
            return times.front();
        std::size_t middle = times.size() / 2;
        return times.size() % 2 ? times[middle] : (times[middle - 1] + times[middle]) / 2;
    }

    // Every repetition is kept; only the aggregates are shown, unless there are none.
    void ReportRuns(const std::vector<Run>& runs) override
    {
        std::vector<Run> shown;
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration && !run.error_occurred)
                repetitions[run.run_name.function_name].push_back(run.GetAdjustedCPUTime() * multiplier(run.time_unit));
            if (run.run_type == Run::RT_Aggregate || run.repetitions <= 1)
                shown.push_back(run);
        }
        if (!shown.empty())
            ConsoleReporter::ReportRuns(shown);
    }

private:
    static double multiplier(benchmark::TimeUnit unit)
    {
        switch (unit) {
        case benchmark::kSecond: return 1e9;
        case benchmark::kMillisecond: return 1e6;
        case benchmark::kMicrosecond: return 1e3;
        default: return 1;
        }
    }
};

// Unless the command line says otherwise, each benchmark runs in several repetitions,
// interleaved at random with the others so that a floor and its measure see the same
// moments of a busy machine.
inline std::vector<char*> withRepetitions(int argc, char** argv, int repetitions)
{
    static std::string count;
    count = "--benchmark_repetitions=" + std::to_string(repetitions);
    static char interleaving[] = "--benchmark_enable_random_interleaving=true";
    std::vector<char*> args(argv, argv + argc);
    bool chosen = false;
    for (int i = 1; i < argc; i++)
        chosen = chosen || std::string(argv[i]).rfind("--benchmark_repetitions", 0) == 0;
    if (!chosen) {
        args.push_back(count.data());
        args.push_back(interleaving);
    }
    args.push_back(nullptr);
    return args;
}

// Runs every registered benchmark, then prints one line per ratio, for people, and one
// "qkt-bench" line per ratio with its fields as key=value words, for scripts/bench.
// Returns 0 when all meet their targets, 1 otherwise.
inline int runAndReport(int argc, char** argv, const std::vector<Ratio>& ratios,
                        const std::vector<std::pair<std::string, double>>& frameShares = {}, int repetitions = 7)
{
    std::vector<char*> args = withRepetitions(argc, argv, repetitions);
    int count = static_cast<int>(args.size()) - 1;
    benchmark::Initialize(&count, args.data());
    CollectingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    int status = 0;
    std::printf("\n");
    for (const Ratio& ratio : ratios) {
        double measured = reporter.figure(ratio.measured, ratio.statistic);
        double floor = reporter.figure(ratio.floor, ratio.statistic);
        if (measured < 0 || floor <= 0)
            continue;  // filtered out
        const char* statistic = ratio.statistic == Statistic::fastest ? "fastest" : "median";
        double value = measured / floor;
        bool met = value <= ratio.target;
        status |= met ? 0 : 1;
        std::printf("ratio %-40s / %-28s = %5.2fx (target %.2fx, %s) %s\n", ratio.measured.c_str(), ratio.floor.c_str(),
                    value, ratio.target, statistic, met ? "met" : "MISSED");
        std::printf("qkt-bench kind=ratio measure=%s floor=%s value=%.4f target=%.4f met=%s statistic=%s\n",
                    ratio.measured.c_str(), ratio.floor.c_str(), value, ratio.target, met ? "yes" : "no", statistic);
    }
    // Share of one 120 Hz frame (8.33 ms) that a pass costs.
    for (const auto& [name, maxShare] : frameShares) {
        double measured = reporter.figure(name, Statistic::median);
        if (measured < 0)
            continue;
        double share = measured / (1e9 / 120.0);
        bool met = share <= maxShare;
        status |= met ? 0 : 1;
        std::printf("frame %-40s = %6.3f%% of a 120 Hz frame (limit %.2f%%) %s\n", name.c_str(), share * 100,
                    maxShare * 100, met ? "met" : "MISSED");
        std::printf("qkt-bench kind=frame measure=%s floor=frame value=%.6f target=%.6f met=%s\n", name.c_str(), share,
                    maxShare, met ? "yes" : "no");
    }
    return status;
}

}  // namespace bench
