#pragma once
// The part of Google Benchmark's interface our benchmarks use, for builds without the library
// (Debian ships it for Linux only; the Windows build uses this one, under Wine). Each benchmark
// runs with a growing iteration count until a run takes at least kMinTime, as the library does,
// and the report gives the mean wall-clock time per iteration and the counters.

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

namespace benchmark
{

class Counter
{
public:
    enum Flags
    {
        kDefaults = 0,
        kAvgIterations = 1,
    };
    Counter(double v = 0.0, Flags f = kDefaults) : value(v), flags(f) {}
    double value;
    Flags flags;
};

class State
{
public:
    State(std::vector<int64_t> args, int64_t iterations) : args_(std::move(args)), iterations_(iterations) {}

    int64_t range(std::size_t i = 0) const { return i < args_.size() ? args_[i] : 0; }
    int64_t iterations() const { return iterations_; }
    void SkipWithError(const char* message) { error = message; }

    // The loop variable's type: marked unused, as the library's is (`for (auto _ : state)`).
    struct [[gnu::unused]] Value
    {
    };

    struct Iterator
    {
        State* state;
        int64_t left;
        bool operator!=(const Iterator&) const
        {
            if (left > 0)
                return true;
            state->finished = std::chrono::steady_clock::now();
            return false;
        }
        void operator++() { --left; }
        Value operator*() const { return {}; }
    };
    Iterator begin()
    {
        started = std::chrono::steady_clock::now();
        return {this, iterations_};
    }
    Iterator end() { return {this, 0}; }

    std::map<std::string, Counter> counters;
    std::string error;
    std::chrono::steady_clock::time_point started;
    std::chrono::steady_clock::time_point finished; // when the timed loop ended

private:
    std::vector<int64_t> args_;
    int64_t iterations_;
};

template <class T> inline void DoNotOptimize(T&& value)
{
    asm volatile("" : : "r,m"(value) : "memory");
}

namespace internal
{

class Benchmark
{
public:
    Benchmark(const char* name, void (*function)(State&)) : name_(name), function_(function) {}
    Benchmark* ArgNames(std::initializer_list<const char*> names)
    {
        names_.assign(names.begin(), names.end());
        return this;
    }
    Benchmark* ArgName(const char* name) { return ArgNames({name}); }
    Benchmark* Args(std::initializer_list<int64_t> args)
    {
        argSets_.emplace_back(args);
        return this;
    }
    Benchmark* Arg(int64_t arg) { return Args({arg}); }
    Benchmark* Iterations(int64_t n)
    {
        fixedIterations_ = n;
        return this;
    }

    // Runs every argument set and prints a line each.
    void run() const;

private:
    std::string name_;
    void (*function_)(State&);
    std::vector<std::string> names_;
    std::vector<std::vector<int64_t>> argSets_;
    int64_t fixedIterations_ = 0;
};

Benchmark* registerBenchmark(const char* name, void (*function)(State&));

} // namespace internal
} // namespace benchmark

#define TANDREL_BENCHMARK_CONCAT2(a, b) a##b
#define TANDREL_BENCHMARK_CONCAT(a, b) TANDREL_BENCHMARK_CONCAT2(a, b)
#define BENCHMARK(function)                                                                                  \
    [[maybe_unused]] static ::benchmark::internal::Benchmark* TANDREL_BENCHMARK_CONCAT(                      \
        benchmark_, __LINE__) = ::benchmark::internal::registerBenchmark(#function, function)
