// tandrel-editorhost: shows a plug-in's editor in a top-level X11 window while the plug-in runs in
// real time (a playing transport at 120 BPM on an audio thread of its own), so a companion can
// connect and the editor can be seen, clicked and captured.

#include "editorhost/editorhost.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace Tandrel::EditorHost;

namespace
{

// Prints the options to stderr; it is used both for --help and for every argument error.
void usage()
{
    std::fprintf(
        stderr,
        "usage: tandrel-editorhost BUNDLE [--scale F] [--screenshot FILE] [--after MS] [--seconds S]\n"
        "                          [--click X,Y@MS]... [--cpu]\n"
        "  --scale F          content scale factor given to the editor before it is attached\n"
        "  --screenshot FILE  save the window's pixels as PNG after --after milliseconds\n"
        "  --after MS         delay before the screenshot (default 1000)\n"
        "  --seconds S        exit after S seconds (default: when the window closes)\n"
        "  --click X,Y@MS     a left click (real X input) at window pixel X,Y, MS milliseconds after\n"
        "                     the editor opened\n"
        "  --cpu              print the UI thread's CPU use from --after until exit\n");
}

// Accepts only text that strtod consumes entirely and that gives a finite value: 1.5 passes, while
// 1.5x, inf and nan fail.
bool parseNumber(const char* text, double& out)
{
    char* end = nullptr;
    out = std::strtod(text, &end);
    return end && end != text && *end == 0 && std::isfinite(out);
}

struct Click
{
    int x = 0;
    int y = 0;
    double atMs = 0;
};

// Parses X,Y@MS, e.g. 120,40@2500 clicks at 120,40 two and a half seconds after the editor opened;
// a negative time is refused.
bool parseClick(const char* text, Click& click)
{
    return std::sscanf(text, "%d,%d@%lf", &click.x, &click.y, &click.atMs) == 3 && click.atMs >= 0;
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    std::string screenshot;
    double afterMs = 1000;
    // -1 means no time limit, so the run ends only when the window closes.
    double seconds = -1;
    bool reportCpu = false;
    std::vector<Click> clicks;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        // Consumes the next argument as a number, or exits with status 2, which also happens when
        // the flag is the last argument.
        auto number = [&](double& out)
        {
            if (i + 1 >= argc || !parseNumber(argv[++i], out))
            {
                std::fprintf(stderr, "%s needs a number\n", arg.c_str());
                std::exit(2);
            }
        };
        // A --screenshot or --click given as the last argument has no value, so it falls through
        // to usage with status 2.
        if (arg == "--scale")
            number(options.scale);
        else if (arg == "--after")
            number(afterMs);
        else if (arg == "--seconds")
            number(seconds);
        else if (arg == "--screenshot" && i + 1 < argc)
            screenshot = argv[++i];
        else if (arg == "--click" && i + 1 < argc)
        {
            Click click;
            if (!parseClick(argv[++i], click))
            {
                std::fprintf(stderr, "--click needs X,Y@MS\n");
                return 2;
            }
            clicks.push_back(click);
        }
        else if (arg == "--cpu")
            reportCpu = true;
        else if (arg == "-h" || arg == "--help")
        {
            usage();
            return 0;
        }
        else if (!arg.empty() && arg[0] != '-' && options.bundlePath.empty())
            options.bundlePath = arg;
        else
        {
            // A second bundle path, an unknown flag or a stray value all end here.
            usage();
            return 2;
        }
    }
    // A scale of 0 leaves the factor to the editor; any other value must lie within 0.25 to 8.
    if (options.bundlePath.empty() || (options.scale != 0 && (options.scale < 0.25 || options.scale > 8)) ||
        afterMs < 0)
    {
        usage();
        return 2;
    }

    std::string error;
    auto host = EditorHost::create(options, &error);
    if (!host)
    {
        std::fprintf(stderr, "tandrel-editorhost: %s\n", error.c_str());
        return 1;
    }
    if (!host->openEditor())
    {
        std::fprintf(stderr, "tandrel-editorhost: the editor could not be opened\n");
        return 1;
    }

    using namespace std::chrono;
    const auto start = steady_clock::now();
    // A negative --seconds gives the latest representable time, so the run is bounded only by the
    // window closing.
    const auto end = seconds >= 0 ? start + duration_cast<steady_clock::duration>(duration<double>(seconds))
                                  : steady_clock::time_point::max();
    auto runUntil = [&](steady_clock::time_point until)
    {
        uint64_t wakeups = 0;
        // Each run() is capped at one hour plus 1 ms. The cap keeps now plus the duration in range
        // when the target is time_point::max. The extra millisecond makes up for the truncating
        // cast, e.g. 3.7 ms left becomes 4 ms, so the call reaches past the target and the loop
        // ends.
        while (!host->windowClosed() && steady_clock::now() < until)
        {
            const auto left = until - steady_clock::now();
            wakeups +=
                host->run(duration_cast<milliseconds>(std::min<steady_clock::duration>(left, hours(1))) +
                          milliseconds(1));
        }
        return wakeups;
    };

    int status = 0;
    auto at = [&](double ms)
    { return start + duration_cast<steady_clock::duration>(duration<double, std::milli>(ms)); };
    const auto shotAt = at(afterMs);
    // The sort is stable, so clicks at the same moment keep their command-line order.
    std::stable_sort(clicks.begin(), clicks.end(),
                     [](const Click& a, const Click& b) { return a.atMs < b.atMs; });
    for (const auto& click : clicks)
    {
        // A click time after the end is cut to the end, and the loop then stops.
        runUntil(std::min(at(click.atMs), end));
        if (host->windowClosed() || steady_clock::now() >= end)
            break;
        // A failed click is reported and sets exit status 1, but later clicks still run.
        if (!host->click(click.x, click.y))
        {
            std::fprintf(stderr,
                         "tandrel-editorhost: the click at %d,%d could not be delivered (no XTest?)\n",
                         click.x, click.y);
            status = 1;
        }
    }
    // The window is raised 100 ms before the screenshot so that covered parts can be repainted
    // first; targets already in the past return at once.
    runUntil(std::min(shotAt - milliseconds(100), end));
    host->raiseWindow(); // and repaint what other windows covered
    runUntil(std::min(shotAt, end));
    if (!screenshot.empty() && !host->windowClosed())
    {
        if (host->saveScreenshot(screenshot, &error))
            std::printf("screenshot: %s (%dx%d)\n", screenshot.c_str(), host->windowWidth(),
                        host->windowHeight());
        else
        {
            std::fprintf(stderr, "tandrel-editorhost: %s\n", error.c_str());
            status = 1;
        }
    }
    // CPU and wall time are measured only from here to the end, after the clicks and the
    // screenshot.
    const double cpuStart = threadCpuMilliseconds();
    const auto measureStart = steady_clock::now();
    const uint64_t wakeups = runUntil(end);
    if (reportCpu)
    {
        const double cpu = threadCpuMilliseconds() - cpuStart;
        const double wall = duration<double, std::milli>(steady_clock::now() - measureStart).count();
        // For example, 12 ms of CPU in 4000 ms of wall time prints 0.30% of a core.
        std::printf("ui thread: %.1f ms CPU in %.0f ms (%.2f%% of a core), %llu wake-ups\n", cpu, wall,
                    wall > 0 ? 100.0 * cpu / wall : 0.0, static_cast<unsigned long long>(wakeups));
    }
    std::fflush(stdout);
    host->closeEditor();
    // Destroying the host stops the audio thread and shuts the plug-in down before exit.
    host.reset();
    return status;
}
