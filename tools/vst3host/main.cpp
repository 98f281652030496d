// tandrel-vst3host: loads a VST 3 bundle headlessly, lists its factory and classes, then runs
// the processor and controller for a number of blocks with a scripted transport and prints the
// output events and the messages between the components.
//
// With --session DIR it plays the demo session instead: it waits until a companion has connected
// and its loop has arrived whole (the companion's title, sent after its last event, reaching
// the controller), then rolls the transport through a script as fast as the plug-in processes
// (no clock paces it, so nothing depends on thread timing), and writes what the plug-in
// emitted to DIR: output.mid, pianoroll.png, events.txt, with a summary on standard output.

#include "companion/smf.h"
#include "demo/session_report.h"
#include "testhost/session.h"
#include "testhost/testhost.h"
#include "vst3/utf.h"

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <signal.h>
#include <unistd.h>
#endif

#include <atomic>

#include <cmath>
#include <filesystem>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

using namespace Steinberg;
using namespace Steinberg::Vst;
using namespace Tandrel::TestHost;

namespace
{

// Prints the two command forms and their options to standard error; every caller returns exit code
// 2 right after it.
void usage()
{
    std::fprintf(stderr,
                 "usage: tandrel-vst3host <Name.vst3> [--list] [--blocks N] [--block-size N] [--rate HZ]\n"
                 "                        [--tempo BPM] [--stopped] [--realtime]\n"
                 "       tandrel-vst3host <Name.vst3> --session DIR --loop-file FILE.mid [--loop BEATS]\n"
                 "                        [--bars N] [--jump-at BEATS] [--jump-to BEATS] [--wait SECONDS]\n"
                 "                        [--linger SECONDS]\n"
                 "  --list        only list the factory and its classes\n"
                 "  --blocks N    process N blocks (default 16)\n"
                 "  --realtime    pace the blocks in real time (a companion can connect meanwhile)\n"
                 "  --session DIR play the demo session (default 8 bars at 120 BPM, 48 kHz, 256-sample\n"
                 "                blocks, a jump back to bar 1 at beat 17.96) once a companion has sent\n"
                 "                its loop, and write output.mid, pianoroll.png and events.txt into DIR\n"
                 "  --loop-file   the MIDI file the companion plays (where its events belong)\n"
                 "  --wait        how long to wait for the companion and its loop (default 60 s)\n"
                 "  --linger S    after the session, keep the plug-in running stopped for up to S\n"
                 "                seconds or until SIGTERM, so the companion gets the last reports\n");
}

// Writes the 16 bytes of the class ID in array order as 32 uppercase hex digits, e.g. bytes 0x0A,
// 0xFF give "0AFF". The buffer holds two digits plus the terminator.
std::string hex(const TUID id)
{
    std::string out;
    char byte[4];
    for (int i = 0; i < 16; ++i)
    {
        std::snprintf(byte, sizeof(byte), "%02X", static_cast<unsigned char>(id[i]));
        out += byte;
    }
    return out;
}

// The length is bounded by the field's capacity, so a fixed-size char16 array is never read past
// its end.
std::string utf8(const char16* text, size_t capacity)
{
    return Tandrel::Utf::toUtf8(Tandrel::Utf::StringView16(text, Tandrel::Utf::length16(text, capacity)));
}

// The factory line is printed only when factoryInfo succeeds, but the class list is printed either
// way. The extra lines for each class appear only for the forms the factory answered, as hasInfo2
// and hasInfoW record.
void printClasses(const Bundle& bundle)
{
    PFactoryInfo info;
    if (bundle.factoryInfo(info) == kResultOk)
        std::printf("factory: vendor \"%s\" url \"%s\" email \"%s\" flags %d\n", info.vendor, info.url,
                    info.email, info.flags);
    for (const auto& c : bundle.classes())
    {
        std::printf("class %d: %s \"%s\" category \"%s\" cardinality %d\n", c.index, hex(c.info.cid).c_str(),
                    c.info.name, c.info.category, c.info.cardinality);
        if (c.hasInfo2)
            std::printf("  flags %u sub-categories \"%s\" vendor \"%s\" version \"%s\" sdk \"%s\"\n",
                        c.info2.classFlags, c.info2.subCategories, c.info2.vendor, c.info2.version,
                        c.info2.sdkVersion);
        if (c.hasInfoW)
            std::printf("  unicode name \"%s\" version \"%s\" sdk \"%s\"\n",
                        utf8(c.infoW.name, PClassInfo::kNameSize).c_str(),
                        utf8(c.infoW.version, PClassInfoW::kVersionSize).c_str(),
                        utf8(c.infoW.sdkVersion, PClassInfoW::kVersionSize).c_str());
    }
}

// Goes through audio in, audio out, event in, event out, in that order. A bus whose getBusInfo
// fails is skipped without output.
void printBuses(IComponent* component)
{
    for (auto type : {kAudio, kEvent})
        for (auto dir : {kInput, kOutput})
            for (int32 i = 0; i < component->getBusCount(type, dir); ++i)
            {
                BusInfo bus{};
                if (component->getBusInfo(type, dir, i, bus) != kResultOk)
                    continue;
                // 128 is the capacity of BusInfo's name field.
                std::printf("bus %s %s %d: \"%s\" channels %d type %d flags %u\n",
                            type == kAudio ? "audio" : "event", dir == kInput ? "in" : "out", i,
                            utf8(bus.name, 128).c_str(), bus.channelCount, bus.busType, bus.flags);
            }
}

// Note on, note off and legacy MIDI CC output get their own fields printed; any other event type
// prints only its type number.
void printEvent(int block, const Event& e)
{
    switch (e.type)
    {
    case Event::kNoteOnEvent:
        std::printf("block %d: bus %d offset %d note on pitch %d velocity %f\n", block, e.busIndex,
                    e.sampleOffset, e.noteOn.pitch, e.noteOn.velocity);
        break;
    case Event::kNoteOffEvent:
        std::printf("block %d: bus %d offset %d note off pitch %d velocity %f\n", block, e.busIndex,
                    e.sampleOffset, e.noteOff.pitch, e.noteOff.velocity);
        break;
    case Event::kLegacyMIDICCOutEvent:
        std::printf("block %d: bus %d offset %d control %d value %d\n", block, e.busIndex, e.sampleOffset,
                    e.midiCCOut.controlNumber, e.midiCCOut.value);
        break;
    default:
        std::printf("block %d: bus %d offset %d event type %d\n", block, e.busIndex, e.sampleOffset, e.type);
    }
}

// Each attribute is printed by the kind it holds. Byte arrays show only their size, and the notify
// result appears as " -> N" only when one was recorded.
void printMessage(const RecordedMessage& m)
{
    std::printf("message %s \"%s\"", toString(m.direction), m.message.id.c_str());
    for (const auto& [name, value] : m.message.attributes)
    {
        if (const auto* i = std::get_if<int64>(&value))
            std::printf(" %s=%lld", name.c_str(), static_cast<long long>(*i));
        else if (const auto* f = std::get_if<double>(&value))
            std::printf(" %s=%g", name.c_str(), *f);
        else if (const auto* s = std::get_if<String16>(&value))
            std::printf(" %s=\"%s\"", name.c_str(), Tandrel::Utf::toUtf8(*s).c_str());
        else if (const auto* b = std::get_if<Bytes>(&value))
            std::printf(" %s=<%zu bytes>", name.c_str(), b->size());
    }
    if (m.result)
        std::printf(" -> %d", static_cast<int>(*m.result));
    std::printf("\n");
}

// Defaults for --session. jumpAt and jumpTo are in beats and are turned into sample positions in
// runDemoSession.
struct SessionOptions
{
    std::string dir;
    std::string loopFile;
    double loopBeats = 0.0; // 0: the companion's default (whole bars of the file)
    double bars = 8.0;
    double jumpAt = 17.96; // beats: bar 5, just before its third beat
    double jumpTo = 0.0;
    double waitSeconds = 60.0;
    double lingerSeconds = 0.0;
};

// Atomic because a signal handler (or, on Windows, the console control handler) sets it while the
// linger loop reads it between blocks.
std::atomic<bool> lingerStop{false};

#if defined(_WIN32)
// Ctrl-C or Ctrl-Break ends the lingering, as SIGINT does elsewhere.
BOOL WINAPI onStopSignal(DWORD event)
{
    // Returning FALSE for other console events leaves them to the next handler in the chain.
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT)
        return FALSE;
    lingerStop.store(true);
    return TRUE;
}
#else
// Does nothing but set the flag; the linger loop notices it before its next block.
void onStopSignal(int)
{
    lingerStop.store(true);
}
#endif

// After the session, keep processing stopped blocks in real time, as a host does between takes,
// until SIGTERM or SIGINT or the time is up: the plug-in's network thread writes the last
// transport reports (queued by the audio thread) while the plug-in runs, and a companion should
// have them before the plug-in goes away.
template <typename ProgressT>
void linger(Plugin& plugin, const Tandrel::TestHost::SessionScript& script, double seconds,
            ProgressT& progress)
{
    // With no linger time, no handler is installed, so SIGINT and SIGTERM keep their default
    // behaviour.
    if (seconds <= 0.0)
        return;
#if defined(_WIN32)
    SetConsoleCtrlHandler(onStopSignal, TRUE);
#else
    // Zero-initialised, so the handler runs with an empty signal mask and no flags.
    struct sigaction action
    {
    };
    action.sa_handler = onStopSignal;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
#endif
    progress.say("tandrel-vst3host: the session is over; the host keeps running stopped (SIGTERM ends it)");
    Transport transport;
    transport.sampleRate = script.sampleRate;
    transport.tempo = script.tempo;
    transport.playing = false;
    Block block;
    block.numSamples = script.blockSize;
    // One block's duration, e.g. 256 / 48000 s ≈ 5.33 ms. Deadlines step by this fixed period from
    // the start, so a late block does not shift later ones; sleep_until returns at once until the
    // loop has caught up.
    const auto period = std::chrono::duration<double>(script.blockSize / script.sampleRate);
    auto due = std::chrono::steady_clock::now();
    const auto end = due + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                               std::chrono::duration<double>(seconds));
    while (!lingerStop.load() && std::chrono::steady_clock::now() < end)
    {
        // The same Block is reused, so it is cleared before each call. The process result is not
        // checked here.
        block.clear();
        plugin.process(block, transport);
        due += std::chrono::duration_cast<std::chrono::steady_clock::duration>(period);
        std::this_thread::sleep_until(due);
    }
    // Ends the in-place progress line on a terminal.
    progress.done();
}

// The companion's loop as the plug-in should receive it: the events before the loop end.
bool readLoop(const SessionOptions& options, Tandrel::Demo::Loop& loop, std::string& error)
{
    using namespace Tandrel;
    // Any exception while reading the file or building the loop becomes a false return, with its
    // text in error.
    try
    {
        const Companion::MidiFile file = Companion::readMidiFile(options.loopFile);
        loop.division = file.division;
        // A positive --loop overrides the file's default length. Ticks are beats times division,
        // rounded: 8 beats at division 480 give 3840 ticks.
        const double beats = options.loopBeats > 0.0 ? options.loopBeats : file.defaultLoopLength();
        loop.lengthTicks = std::llround(beats * file.division);
        // Only the status's high nibble is tested, so the channel is dropped. Anything other than
        // note on, note off or control change is skipped, and a note on with velocity 0 stays a
        // NoteOn whose value is 0.
        for (const auto& e : file.events)
        {
            Demo::LoopEvent out;
            out.tick = e.tick;
            // data1 is the pitch or controller number; data2 is the velocity or controller value.
            out.number = e.data1;
            out.value = e.data2;
            switch (e.status & 0xF0)
            {
            case 0x90:
                out.kind = Demo::EventKind::NoteOn;
                break;
            case 0x80:
                out.kind = Demo::EventKind::NoteOff;
                break;
            case 0xB0:
                out.kind = Demo::EventKind::ControlChange;
                break;
            default:
                continue;
            }
            loop.events.push_back(out);
        }
        return true;
    }
    catch (const std::exception& e)
    {
        error = e.what();
        return false;
    }
}

// A progress line on standard error: rewritten in place on a terminal, every bar otherwise.
class Progress
{
public:
    // File descriptor 2 is standard error, where all progress is written.
    explicit Progress(double beatsPerBar) : terminal(isatty(2) != 0), perBar(beatsPerBar) {}

    void say(const std::string& text)
    {
        // On a terminal, "\r" plus the erase-line sequence overwrites the previous text without a
        // newline; otherwise each text gets its own line.
        std::fprintf(stderr, terminal ? "\r\033[K%s" : "%s\n", text.c_str());
        std::fflush(stderr);
    }
    void done()
    {
        if (terminal)
            std::fprintf(stderr, "\n");
    }
    // Off a terminal, a line is printed only when the bar changes (a jump back counts too) or on
    // the last block. At beat 17.5 with 4 beats per bar, bar = floor(4.375) = 4 and fmod gives
    // 1.5, so the line reads "bar 5 beat 2".
    void block(int64 doneBlocks, int64 total, const Transport& t)
    {
        const double beats = t.projectTimeMusic();
        const auto bar = static_cast<int64>(std::floor(beats / perBar));
        if (!terminal && bar == lastBar && doneBlocks != total)
            return;
        lastBar = bar;
        say("tandrel-vst3host: session block " + std::to_string(doneBlocks) + "/" + std::to_string(total) +
            ", song at bar " + std::to_string(bar + 1) + " beat " +
            std::to_string(static_cast<int64>(std::fmod(beats, perBar)) + 1) +
            (t.playing ? ", playing" : ", stopped"));
    }

private:
    bool terminal;
    double perBar;
    int64 lastBar = -1;
};

// Exit status is 1 for load, start or connection failures or for unwritable outputs, 3 when the
// output differs from the loop or any block failed, and 0 otherwise. The loop file is read before
// the bundle is loaded, so a bad file fails without starting the plug-in.
int runDemoSession(const std::string& path, const SessionOptions& options, double rate, int blockSize,
                   double tempo)
{
    using namespace std::chrono;
    namespace Demo = Tandrel::Demo;
    Demo::SessionReport report;
    std::string error;
    if (!readLoop(options, report.loop, error))
    {
        std::fprintf(stderr, "tandrel-vst3host: %s\n", error.c_str());
        return 1;
    }
    report.outputDir = options.dir;
    std::filesystem::create_directories(options.dir);
    auto& script = report.script;
    script.sampleRate = rate;
    script.blockSize = blockSize;
    script.tempo = tempo;
    // At 48000 Hz and 120 BPM a beat is 24000 samples. With four beats per bar, 8 bars give 8 × 4
    // × 24000 = 768000 samples.
    const double samplesPerBeat = rate * 60.0 / tempo;
    script.lengthSamples = std::llround(options.bars * script.timeSigNumerator * samplesPerBeat);
    // A single locate, as a pair of sample positions. The default jump at beat 17.96 becomes 17.96
    // × 24000 = 431040 samples, going to 0.
    script.locates.push_back(
        {std::llround(options.jumpAt * samplesPerBeat), std::llround(options.jumpTo * samplesPerBeat)});

    auto bundle = Bundle::open(path, &error);
    if (!bundle)
    {
        std::fprintf(stderr, "tandrel-vst3host: %s\n", error.c_str());
        return 1;
    }
    // The inner scope destroys the Plugin, which releases its objects, before bundle->close(). The
    // Bundle's close requires that every object made through the factory is released first. Early
    // returns inside rely on local destruction order for the same reason.
    int status = 0;
    {
        auto plugin = Plugin::create(bundle, &error);
        if (!plugin)
        {
            std::fprintf(stderr, "tandrel-vst3host: %s\n", error.c_str());
            return 1;
        }
        Progress progress(script.timeSigNumerator);
        // A failed start ends the run with status 1; the destructors shut the plug-in down and
        // close the bundle.
        if (plugin->start(rate, blockSize) != kResultOk)
        {
            std::fprintf(stderr, "tandrel-vst3host: the plug-in did not start\n");
            return 1;
        }
        // The companion's frames arrive in order on one connection and the plug-in handles them
        // in that order: when its title (sent last) reaches the controller, every event of the
        // loop is in the plug-in's store.
        auto& log = plugin->messages();
        // One deadline is shared by all three waits, so --wait bounds the whole handshake rather
        // than each step. left() clamps at zero so a late step gets a zero timeout, never a
        // negative one.
        const auto deadline = steady_clock::now() +
                              duration_cast<steady_clock::duration>(duration<double>(options.waitSeconds));
        const auto left = [&]
        {
            return duration_cast<milliseconds>(
                std::max(deadline - steady_clock::now(), steady_clock::duration::zero()));
        };
        // Builds a predicate for a ServerStatusChanged message from component to controller
        // carrying the given Status. The code treats 2 as listening and 3 as connected.
        const auto status_is = [](int64 value)
        {
            return [value](const RecordedMessage& m)
            {
                return m.direction == Direction::ComponentToController &&
                       m.message.id == "ServerStatusChanged" && m.message.getInt("Status") == value;
            };
        };
        // A missing listening report only changes the message printed; the wait for a connection
        // goes on with the time left.
        const bool listening = log.waitFor(status_is(2), left()).has_value();
        progress.say(
            listening ? "tandrel-vst3host: the plug-in listens on 127.0.0.1:12345; waiting for the companion"
                      : "tandrel-vst3host: the plug-in reports no listening server");
        const auto connected = log.waitFor(status_is(3), left());
        std::optional<RecordedMessage> title;
        if (connected)
        {
            progress.say("tandrel-vst3host: the companion connected; waiting for its loop");
            // The first TextMessage from component to controller is taken as the loop's title.
            title = log.waitFor(Direction::ComponentToController, "TextMessage", left());
        }
        // The error text names whichever step timed out. Shutdown and close are done explicitly
        // before returning.
        if (!title)
        {
            progress.done();
            std::fprintf(stderr, "tandrel-vst3host: %s within %g s\n",
                         connected ? "the companion sent no title after its loop" : "no companion connected",
                         options.waitSeconds);
            plugin->shutdown();
            bundle->close();
            return 1;
        }
        // An empty title when the message has no Text attribute.
        report.loopTitle = title->message.getStringUtf8("Text").value_or("");

        report.record = Tandrel::TestHost::runSession(
            *plugin, script, [&](int64 d, int64 t, const Transport& tr) { progress.block(d, t, tr); });
        progress.done();
        // Lingering happens before shutdown, so the plug-in is still active and processing while
        // it lingers.
        linger(*plugin, script, options.lingerSeconds, progress);
        plugin->shutdown();
        std::printf(
            "connection: the plug-in listened on 127.0.0.1:12345, the companion connected and sent its loop "
            "\"%s\"\n",
            report.loopTitle.c_str());
        // A write failure sets 1 and takes precedence over a mismatch, which sets 3. The file list
        // is printed in either case.
        const Demo::Comparison comparison = Demo::compareSession(report);
        if (!Demo::writeSessionOutputs(report, comparison, stdout, &error))
        {
            std::fprintf(stderr, "tandrel-vst3host: %s\n", error.c_str());
            status = 1;
        }
        else if (!comparison.perfect() || report.record.failedBlocks != 0)
            status = 3;
        std::printf("files: %s/output.mid, %s/pianoroll.png, %s/events.txt\n", options.dir.c_str(),
                    options.dir.c_str(), options.dir.c_str());
    }
    // A failing ModuleExit overrides any earlier status, including 3.
    if (!bundle->close())
        status = 1;
    return status;
}

} // namespace

// Exit codes: 2 for usage errors, 1 when any step fails, 0 otherwise. In session mode,
// runDemoSession's status is returned as it is.
int main(int argc, char** argv)
{
    if (argc < 2)
    {
        usage();
        return 2;
    }
    std::string path;
    bool listOnly = false;
    bool realtime = false;
    int blocks = 16;
    int blockSize = 512;
    double rate = 48000.0;
    Transport transport;
    transport.playing = true;
    SessionOptions session;
    bool sessionMode = false;
    bool blockSizeGiven = false;
    // next() consumes the following argument and exits with 2 when none is left. atoi and atof
    // give 0 for text that is not a number. That is caught below for --block-size and --rate,
    // while a zero or negative --blocks just processes nothing.
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        const auto next = [&]() -> const char*
        {
            if (i + 1 >= argc)
            {
                usage();
                std::exit(2);
            }
            return argv[++i];
        };
        if (arg == "--list")
            listOnly = true;
        else if (arg == "--blocks")
            blocks = std::atoi(next());
        else if (arg == "--block-size")
        {
            blockSize = std::atoi(next());
            blockSizeGiven = true;
        }
        else if (arg == "--session")
        {
            session.dir = next();
            sessionMode = true;
        }
        else if (arg == "--loop-file")
            session.loopFile = next();
        else if (arg == "--loop")
            session.loopBeats = std::atof(next());
        else if (arg == "--bars")
            session.bars = std::atof(next());
        else if (arg == "--jump-at")
            session.jumpAt = std::atof(next());
        else if (arg == "--jump-to")
            session.jumpTo = std::atof(next());
        else if (arg == "--wait")
            session.waitSeconds = std::atof(next());
        else if (arg == "--linger")
            session.lingerSeconds = std::atof(next());
        else if (arg == "--rate")
            rate = std::atof(next());
        else if (arg == "--tempo")
            transport.tempo = std::atof(next());
        else if (arg == "--stopped")
            transport.playing = false;
        else if (arg == "--realtime")
            realtime = true;
        else if (!arg.empty() && arg[0] != '-' && path.empty())
            path = arg;
        else
        {
            usage();
            return 2;
        }
    }
    if (path.empty() || blockSize <= 0 || rate <= 0)
    {
        usage();
        return 2;
    }

    if (sessionMode)
    {
        if (session.loopFile.empty() || session.bars <= 0 || transport.tempo <= 0)
        {
            usage();
            return 2;
        }
        // Session mode defaults to 256-sample blocks unless --block-size was given; the plain run
        // keeps 512.
        return runDemoSession(path, session, rate, blockSizeGiven ? blockSize : 256, transport.tempo);
    }

    std::string error;
    auto bundle = Bundle::open(path, &error);
    if (!bundle)
    {
        std::fprintf(stderr, "tandrel-vst3host: %s\n", error.c_str());
        return 1;
    }
    // The classes are printed before the --list check, so both modes show the same listing.
    printClasses(*bundle);
    if (listOnly)
        return bundle->close() ? 0 : 1;

    int failures = 0;
    {
        auto plugin = Plugin::create(bundle, &error);
        if (!plugin)
        {
            std::fprintf(stderr, "tandrel-vst3host: %s\n", error.c_str());
            return 1;
        }
        // A failed start is counted, but the blocks still run so their results, events and
        // messages are still shown.
        const tresult started = plugin->start(rate, blockSize);
        std::printf("start: %d\n", static_cast<int>(started));
        failures += started != kResultOk;
        printBuses(plugin->component());

        transport.sampleRate = rate;
        Block block;
        block.numSamples = blockSize;
        // Used only with --realtime; it paces blocks in the same way as linger.
        const auto period = std::chrono::duration<double>(blockSize / rate);
        auto due = std::chrono::steady_clock::now();
        for (int b = 0; b < blocks; ++b)
        {
            block.clear();
            // This overload takes its context from the transport and then advances it, so
            // consecutive blocks follow on in song time unless --stopped is given.
            const tresult r = plugin->process(block, transport);
            if (r != kResultOk)
            {
                std::printf("block %d: process returned %d\n", b, static_cast<int>(r));
                ++failures;
            }
            for (const auto& e : block.outputEvents.events())
                printEvent(b, e);
            if (realtime)
            {
                due += std::chrono::duration_cast<std::chrono::steady_clock::duration>(period);
                std::this_thread::sleep_until(due);
            }
        }
        // Shutdown comes before the message log is printed, so messages sent while tearing down
        // are listed too.
        plugin->shutdown();
        for (const auto& m : plugin->messages().all())
            printMessage(m);
    }
    // A false close means ModuleExit failed, which counts as one more failure.
    if (!bundle->close())
    {
        std::printf("ModuleExit failed\n");
        ++failures;
    }
    return failures == 0 ? 0 : 1;
}
