// tandrel-scripthost: the headless test host driven by commands on standard input, one per line,
// so that programs in other languages (the Python package's tests) can play the host while
// they talk to the plug-in as its companion. Each command is answered with one JSON object on
// one line of standard output: {"ok":true,...} or {"ok":false,"error":"..."}. What the plug-in
// itself prints on standard output goes to standard error instead, so the answers stay parseable.
//
//   start [MAXBLOCK]           load and start the plug-in (48 kHz), wait until its server listens
//   restart                    shut the plug-in down, create and start a new one (same port)
//   shutdown                   shut it down (its server closes)
//   mark                       {"index":N}: the number of messages between the components so far
//   wait ID FROM MS            the first message ID from the processor to the controller at index
//                              FROM or later, within MS milliseconds: {"index":I,"attributes":{...}}
//   wait-status S FROM MS      the same for the server status S (2 listening, 3 connected, 4 lost)
//   settle                     one 32-sample block with no transport (serves pending notes off)
//   play SAMPLES [BLOCK]       plays on from the song position for SAMPLES samples in blocks of
//   idle SAMPLES [BLOCK]       BLOCK (default 441); idle does the same stopped. Both answer
//                              {"events":[[kind, sample, number, value], ...]}: kind "on", "off"
//                              or "cc", sample = song position of the block + offset (continuous
//                              time for idle), number = pitch or controller, value = velocity
//                              (0 to 127) or controller value
//   locate QUARTERS            moves the song position
//   tempo BPM
//   editor ID [NAME=INT ...]   a message from the controller to the processor, as the editor
//                              sends (Generate Key=2 Scale=1, SkipNext, KeyOption Value=9, ...)
//   quit
//
// Thread: everything runs on the main thread; only the plug-in's own threads run beside it.

#include "testhost/testhost.h"
#include "vst3/utf.h"

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

using namespace Steinberg;
using namespace Steinberg::Vst;
using namespace Tandrel::TestHost;
using json = nlohmann::json;

namespace
{

constexpr double kSampleRate = 48000.0;

json attributesOf(const Message& message)
{
    json out = json::object();
    for (const auto& [name, value] : message.attributes)
    {
        if (const auto* i = std::get_if<int64>(&value))
            out[name] = *i;
        else if (const auto* f = std::get_if<double>(&value))
            out[name] = *f;
        else if (const auto* s = std::get_if<String16>(&value))
            out[name] = Tandrel::Utf::toUtf8(*s);
        else if (const auto* b = std::get_if<Bytes>(&value))
            out[name] = b->size();
    }
    return out;
}

json eventJson(const Event& e, int64 sample)
{
    switch (e.type)
    {
    case Event::kNoteOnEvent:
        return {"on", sample, e.noteOn.pitch, std::lround(e.noteOn.velocity * 127.0f)};
    case Event::kNoteOffEvent:
        return {"off", sample, e.noteOff.pitch, std::lround(e.noteOff.velocity * 127.0f)};
    case Event::kLegacyMIDICCOutEvent:
        return {"cc", sample, e.midiCCOut.controlNumber, e.midiCCOut.value};
    default:
        return {"other", sample, e.type, 0};
    }
}

class ScriptHost
{
public:
    json run(const std::string& command, std::istringstream& args)
    {
        if (command == "start")
        {
            int32 maxBlock = 4096;
            args >> maxBlock;
            return start(maxBlock);
        }
        if (command == "restart")
        {
            shutdown();
            return start(maxBlock_);
        }
        if (command == "shutdown")
        {
            shutdown();
            return ok();
        }
        if (!plugin_)
            return error("the plug-in is not started");
        if (command == "mark")
            return ok({{"index", plugin_->messages().size()}});
        if (command == "wait" || command == "wait-status")
        {
            std::string id;
            size_t from = 0;
            long ms = 3000;
            args >> id >> from >> ms;
            return wait(command == "wait-status" ? "ServerStatusChanged" : id,
                        command == "wait-status" ? std::stoll(id) : -1, from, ms);
        }
        if (command == "settle")
        {
            Block block;
            block.numSamples = 32;
            block.context.state = 0;
            if (plugin_->process(block) != kResultOk)
                return error("process() failed");
            return ok();
        }
        if (command == "play" || command == "idle")
        {
            int64 samples = 0;
            int32 blockSize = 441;
            args >> samples >> blockSize;
            if (blockSize <= 0 || blockSize > maxBlock_)
                return error("the block size must be 1 to the started maximum");
            return play(samples, blockSize, command == "play");
        }
        if (command == "locate")
        {
            double quarters = 0.0;
            args >> quarters;
            transport_.locate(quarters);
            return ok();
        }
        if (command == "tempo")
        {
            args >> transport_.tempo;
            return ok();
        }
        if (command == "editor")
        {
            Message message;
            args >> message.id;
            std::string pair;
            while (args >> pair)
            {
                const auto eq = pair.find('=');
                if (eq == std::string::npos)
                    return error("attributes are NAME=INTEGER: " + pair);
                message.setInt(pair.substr(0, eq), std::stoll(pair.substr(eq + 1)));
            }
            const tresult result = plugin_->sendToComponent(message);
            return ok({{"result", result}});
        }
        return error("unknown command: " + command);
    }

    void shutdown()
    {
        if (plugin_)
            plugin_->shutdown();
        plugin_.reset();
    }

private:
    static json ok(json fields = json::object())
    {
        fields["ok"] = true;
        return fields;
    }
    static json error(const std::string& text) { return {{"ok", false}, {"error", text}}; }

    json start(int32 maxBlock)
    {
        std::string why;
        if (!bundle_)
        {
            bundle_ = Bundle::open(bundlePath_, &why);
            if (!bundle_)
                return error(why);
        }
        if (!plugin_)
        {
            plugin_ = Plugin::create(bundle_, &why);
            if (!plugin_)
                return error(why);
        }
        maxBlock_ = maxBlock;
        transport_ = Transport{};
        transport_.sampleRate = kSampleRate;
        if (plugin_->start(kSampleRate, maxBlock) != kResultOk)
            return error("the plug-in did not start");
        json listening = wait("ServerStatusChanged", 2, 0, 5000);
        if (!listening["ok"].get<bool>())
            return error("the plug-in's server reports no listening (is port 12345 taken?)");
        return ok();
    }

    json wait(const std::string& id, int64 status, size_t from, long ms)
    {
        const auto found = plugin_->messages().waitFor(
            [&](const RecordedMessage& m)
            {
                return m.direction == Direction::ComponentToController && m.message.id == id &&
                       (status < 0 || m.message.getInt("Status") == status);
            },
            std::chrono::milliseconds(ms), from);
        if (!found)
            return error("timeout");
        // The index of the entry found, for the next wait.
        const auto all = plugin_->messages().all();
        size_t index = from;
        for (size_t i = from; i < all.size(); ++i)
            if (all[i].direction == found->direction && all[i].message.id == found->message.id &&
                all[i].message.attributes == found->message.attributes)
            {
                index = i;
                break;
            }
        return ok({{"index", index}, {"attributes", attributesOf(found->message)}});
    }

    json play(int64 samples, int32 blockSize, bool playing)
    {
        transport_.playing = playing;
        json events = json::array();
        Block block;
        for (int64 done = 0; done < samples;)
        {
            block.clear();
            block.numSamples = static_cast<int32>(std::min<int64>(blockSize, samples - done));
            block.context = transport_.context();
            if (plugin_->process(block) != kResultOk)
                return error("process() failed");
            const int64 base = playing ? transport_.projectTimeSamples : transport_.continuousTimeSamples;
            for (const Event& e : block.outputEvents.events())
                events.push_back(eventJson(e, base + e.sampleOffset));
            transport_.advance(block.numSamples);
            done += block.numSamples;
        }
        return ok({{"events", events}});
    }

public:
    std::string bundlePath_;

private:
    std::shared_ptr<Bundle> bundle_;
    std::unique_ptr<Plugin> plugin_;
    Transport transport_;
    int32 maxBlock_ = 4096;
};

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2 || argv[1][0] == '-')
    {
        std::fprintf(stderr, "usage: tandrel-scripthost <Name.vst3>   (commands on standard input)\n");
        return 2;
    }
    // Answers on the original standard output; the plug-in's prints go to standard error.
    std::fflush(stdout);
    const int answerFd = ::dup(1);
    FILE* answers = answerFd >= 0 ? ::fdopen(answerFd, "w") : nullptr;
    if (!answers || ::dup2(2, 1) < 0)
    {
        std::perror("tandrel-scripthost");
        return 1;
    }
    ScriptHost host;
    host.bundlePath_ = argv[1];
    std::string line;
    while (std::getline(std::cin, line))
    {
        std::istringstream args(line);
        std::string command;
        if (!(args >> command) || command[0] == '#')
            continue;
        if (command == "quit")
            break;
        json answer;
        try
        {
            answer = host.run(command, args);
        }
        catch (const std::exception& e)
        {
            answer = {{"ok", false}, {"error", std::string("bad arguments: ") + e.what()}};
        }
        const std::string text = answer.dump() + "\n";
        std::fwrite(text.data(), 1, text.size(), answers);
        std::fflush(answers);
    }
    host.shutdown();
    return 0;
}
