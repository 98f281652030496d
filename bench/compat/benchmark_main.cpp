// The runner of the stand-in for Google Benchmark (compat/benchmark/benchmark.h).

#include "benchmark/benchmark.h"

#include <cstdio>
#include <cstring>
#include <memory>

namespace benchmark::internal
{
namespace
{

constexpr double kMinTime = 0.5; // seconds per reported run

std::vector<std::unique_ptr<Benchmark>>& all()
{
    // A function-local static is built on first use, so BENCHMARK registrations that run during
    // other files' static initialisation find the vector already constructed.
    static std::vector<std::unique_ptr<Benchmark>> benchmarks;
    return benchmarks;
}

const char* filter = nullptr;

} // namespace

Benchmark* registerBenchmark(const char* name, void (*function)(State&))
{
    all().push_back(std::make_unique<Benchmark>(name, function));
    return all().back().get();
}

void Benchmark::run() const
{
    // A benchmark with no argument sets still runs once, with empty arguments, so range() returns
    // 0.
    std::vector<std::vector<int64_t>> sets = argSets_;
    if (sets.empty())
        sets.emplace_back();
    for (const auto& args : sets)
    {
        std::string name = name_;
        for (std::size_t i = 0; i < args.size(); ++i)
        {
            name += '/';
            // Arguments past the named ones print as bare numbers: names {"case"} with args {2,
            // 64} give "writerIdle/case:2/64".
            if (i < names_.size())
                name.append(names_[i]).append(1, ':');
            name += std::to_string(args[i]);
        }
        if (fixedIterations_ > 0)
            name += "/iterations:" + std::to_string(fixedIterations_);
        // The filter is matched against the full name, including the iterations suffix.
        if (filter && !std::strstr(name.c_str(), filter))
            continue;
        int64_t iterations = fixedIterations_ > 0 ? fixedIterations_ : 1;
        for (;;)
        {
            State state(args, iterations);
            function_(state);
            const double seconds = std::chrono::duration<double>(state.finished - state.started).count();
            if (!state.error.empty())
            {
                std::printf("%-60s ERROR: %s\n", name.c_str(), state.error.c_str());
                break;
            }
            // Runs shorter than kMinTime repeat with more iterations: 1 iteration taking 0.01 s
            // gives grow = 1.4 * 0.5 / 0.01 = 70, so the next run has 71. The factor is capped at
            // 100, a zero-length run also grows by 100, and growth stops at 2^40 iterations.
            if (fixedIterations_ == 0 && seconds < kMinTime && iterations < (int64_t(1) << 40))
            {
                const double grow = seconds > 0.0 ? 1.4 * kMinTime / seconds : 100.0;
                iterations =
                    static_cast<int64_t>(static_cast<double>(iterations) * (grow > 100.0 ? 100.0 : grow)) + 1;
                continue;
            }
            std::printf("%-60s %12.1f ns %12lld", name.c_str(),
                        seconds * 1e9 / static_cast<double>(iterations), static_cast<long long>(iterations));
            for (const auto& [key, counter] : state.counters)
            {
                // kAvgIterations counters are reported per iteration; all others are printed as
                // set.
                const double value = counter.flags == Counter::kAvgIterations
                                         ? counter.value / static_cast<double>(iterations)
                                         : counter.value;
                std::printf(" %s=%g", key.c_str(), value);
            }
            std::printf("\n");
            break;
        }
    }
}

} // namespace benchmark::internal

// Usage: <program> [--benchmark_filter=TEXT]   (a plain substring of the benchmark's name)
int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--benchmark_filter=", 19) == 0)
            benchmark::internal::filter = argv[i] + 19;
    std::printf("%-60s %15s %12s\n", "Benchmark", "Time", "Iterations");
    for (const auto& b : benchmark::internal::all())
        b->run();
    return 0;
}
