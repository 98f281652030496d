// tandrel-vst3host: loads a VST 3 bundle headlessly, lists its factory and classes, then runs
// the processor and controller for a number of blocks with a scripted transport and prints the
// output events and the messages between the components.

#include "testhost/testhost.h"
#include "vst3/utf.h"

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

void usage()
{
    std::fprintf(stderr,
                 "usage: tandrel-vst3host <Name.vst3> [--list] [--blocks N] [--block-size N] [--rate HZ]\n"
                 "                        [--tempo BPM] [--stopped] [--realtime]\n"
                 "  --list        only list the factory and its classes\n"
                 "  --blocks N    process N blocks (default 16)\n"
                 "  --realtime    pace the blocks in real time (a companion can connect meanwhile)\n");
}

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

std::string utf8(const char16* text, size_t capacity)
{
    return Tandrel::Utf::toUtf8(Tandrel::Utf::StringView16(text, Tandrel::Utf::length16(text, capacity)));
}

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

void printBuses(IComponent* component)
{
    for (auto type : {kAudio, kEvent})
        for (auto dir : {kInput, kOutput})
            for (int32 i = 0; i < component->getBusCount(type, dir); ++i)
            {
                BusInfo bus{};
                if (component->getBusInfo(type, dir, i, bus) != kResultOk)
                    continue;
                std::printf("bus %s %s %d: \"%s\" channels %d type %d flags %u\n",
                            type == kAudio ? "audio" : "event", dir == kInput ? "in" : "out", i,
                            utf8(bus.name, 128).c_str(), bus.channelCount, bus.busType, bus.flags);
            }
}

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

} // namespace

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
            blockSize = std::atoi(next());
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

    std::string error;
    auto bundle = Bundle::open(path, &error);
    if (!bundle)
    {
        std::fprintf(stderr, "tandrel-vst3host: %s\n", error.c_str());
        return 1;
    }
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
        const tresult started = plugin->start(rate, blockSize);
        std::printf("start: %d\n", static_cast<int>(started));
        failures += started != kResultOk;
        printBuses(plugin->component());

        transport.sampleRate = rate;
        Block block;
        block.numSamples = blockSize;
        const auto period = std::chrono::duration<double>(blockSize / rate);
        auto due = std::chrono::steady_clock::now();
        for (int b = 0; b < blocks; ++b)
        {
            block.clear();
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
        plugin->shutdown();
        for (const auto& m : plugin->messages().all())
            printMessage(m);
    }
    if (!bundle->close())
    {
        std::printf("ModuleExit failed\n");
        ++failures;
    }
    return failures == 0 ? 0 : 1;
}
