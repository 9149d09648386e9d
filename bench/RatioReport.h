// Benchmarks here are judged as ratios against a floor measured in the same run, so
// that the machine's speed cancels out. Each binary registers its benchmarks as usual
// and names the pairs to compare; the report prints each ratio and whether it meets
// its target.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace bench {

struct Ratio {
    std::string measured;
    std::string floor;
    double target;  // the measured time may be at most this many times the floor
};

class CollectingReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> nanoseconds;

    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration || run.aggregate_name == "median")
                nanoseconds[run.run_name.function_name] = run.GetAdjustedCPUTime() * multiplier(run.time_unit);
        ConsoleReporter::ReportRuns(runs);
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
// moments of a busy machine, and each ratio is taken between medians.
inline std::vector<char*> withRepetitions(int argc, char** argv)
{
    static char repetitions[] = "--benchmark_repetitions=7";
    static char aggregatesOnly[] = "--benchmark_report_aggregates_only=true";
    static char interleaving[] = "--benchmark_enable_random_interleaving=true";
    std::vector<char*> args(argv, argv + argc);
    bool chosen = false;
    for (int i = 1; i < argc; i++)
        chosen = chosen || std::string(argv[i]).rfind("--benchmark_repetitions", 0) == 0;
    if (!chosen) {
        args.push_back(repetitions);
        args.push_back(aggregatesOnly);
        args.push_back(interleaving);
    }
    args.push_back(nullptr);
    return args;
}

// Runs every registered benchmark, then prints one line per ratio, for people, and one
// "qkt-bench" line per ratio with its fields as key=value words, for scripts/bench.
// Returns 0 when all meet their targets, 1 otherwise.
inline int runAndReport(int argc, char** argv, const std::vector<Ratio>& ratios,
                        const std::vector<std::pair<std::string, double>>& frameShares = {})
{
    std::vector<char*> args = withRepetitions(argc, argv);
    int count = static_cast<int>(args.size()) - 1;
    benchmark::Initialize(&count, args.data());
    CollectingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    int status = 0;
    std::printf("\n");
    for (const Ratio& ratio : ratios) {
        auto measured = reporter.nanoseconds.find(ratio.measured);
        auto floor = reporter.nanoseconds.find(ratio.floor);
        if (measured == reporter.nanoseconds.end() || floor == reporter.nanoseconds.end())
            continue;  // filtered out
        double value = measured->second / floor->second;
        bool met = value <= ratio.target;
        status |= met ? 0 : 1;
        std::printf("ratio %-40s / %-28s = %5.2fx (target %.2fx) %s\n", ratio.measured.c_str(), ratio.floor.c_str(), value,
                    ratio.target, met ? "met" : "MISSED");
        std::printf("qkt-bench kind=ratio measure=%s floor=%s value=%.4f target=%.4f met=%s\n", ratio.measured.c_str(),
                    ratio.floor.c_str(), value, ratio.target, met ? "yes" : "no");
    }
    // Share of one 120 Hz frame (8.33 ms) that a pass costs.
    for (const auto& [name, maxShare] : frameShares) {
        auto measured = reporter.nanoseconds.find(name);
        if (measured == reporter.nanoseconds.end())
            continue;
        double share = measured->second / (1e9 / 120.0);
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
