#include "processor/processor.h"

#include "bridge/log.h"
#include "factory/ids.h"
#include "vst3/module.h"
#include "vst3/utf.h"

#include "base/source/fstreamer.h"
#include "pluginterfaces/base/ibstream.h"
#include "pluginterfaces/vst/ivstevents.h"
#include "pluginterfaces/vst/ivstmessage.h"
#include "pluginterfaces/vst/ivstparameterchanges.h"
#include "pluginterfaces/vst/ivstprocesscontext.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

namespace Steinberg::Vst
{

// Adapts the scheduler's transport reports to the bridge server's non-blocking sends, and
// remembers whether a block queued any, so that the block ends with one wake of the writer.
class TandrelBridgeProcessor::ServerReporter final : public Tandrel::Reporter
{
public:
    explicit ServerReporter(Tandrel::Server& target) : server(target) {}
    void sendTempo(double tempo) override
    {
        server.sendTempo(tempo);
        queued = true;
    }
    void sendPlayState(int playing, const Tandrel::TransportInfo& info) override
    {
        server.sendPlayState(playing, info);
        queued = true;
    }
    void sendPositionJump(const Tandrel::TransportInfo& info) override
    {
        server.sendPositionJump(info);
        queued = true;
    }
    void sendChord(int rootNote, int keyNote, int chordMask) override
    {
        server.sendChord(rootNote, keyNote, chordMask);
        queued = true;
    }
    void sendTransportReply(const Tandrel::TransportInfo& info) override
    {
        server.sendTransportReply(info);
        queued = true;
    }

    // Wakes the writer if the block queued anything. Thread: audio. Realtime-safe: yes.
    void endBlock() noexcept
    {
        if (queued)
        {
            queued = false;
            server.wakeWriter();
        }
    }

private:
    Tandrel::Server& server;
    bool queued = false;
};

namespace
{

Event toVstEvent(const Tandrel::OutputEvent& out, double ppqPosition)
{
    Event e{};
    e.busIndex = 0;
    e.sampleOffset = out.sampleOffset;
    e.ppqPosition = ppqPosition;
    e.flags = 0;
    switch (out.kind)
    {
    case Tandrel::OutputEvent::NoteOn:
        e.type = Event::kNoteOnEvent;
        e.noteOn.channel = 0;
        e.noteOn.pitch = out.pitch;
        e.noteOn.tuning = 0.f;
        e.noteOn.velocity = out.velocity;
        e.noteOn.length = 0;
        e.noteOn.noteId = -1;
        break;
    case Tandrel::OutputEvent::NoteOff:
        e.type = Event::kNoteOffEvent;
        e.noteOff.channel = 0;
        e.noteOff.pitch = out.pitch;
        e.noteOff.velocity = out.velocity;
        e.noteOff.noteId = -1;
        e.noteOff.tuning = 0.f;
        break;
    case Tandrel::OutputEvent::ControlChange:
        e.type = Event::kLegacyMIDICCOutEvent;
        e.midiCCOut.controlNumber = out.controller;
        e.midiCCOut.channel = 0;
        e.midiCCOut.value = out.value;
        e.midiCCOut.value2 = 0;
        break;
    }
    return e;
}

void logPassThrough(const Event& e)
{
    char line[160];
    std::snprintf(line, sizeof(line), "process - success to addEvent %d, velocity: %f sampleOffset: %d",
                  static_cast<int>(e.noteOn.pitch), static_cast<double>(e.noteOn.velocity),
                  static_cast<int>(e.sampleOffset));
    Tandrel::log(line);
}

} // namespace

TandrelBridgeProcessor::TandrelBridgeProcessor()
{
    setControllerClass(kTandrelBridgeControllerUID);
    passThrough.reserve(kPassThroughCapacity);
}

TandrelBridgeProcessor::~TandrelBridgeProcessor()
{
    // No terminate came: the server (and every callback into this object) goes first.
    server.reset();
}

FUnknown* TandrelBridgeProcessor::createInstance(void*)
{
    return static_cast<IAudioProcessor*>(new TandrelBridgeProcessor());
}

tresult PLUGIN_API TandrelBridgeProcessor::initialize(FUnknown* context)
{
    tresult result = AudioEffect::initialize(context);
    if (result != kResultOk)
        return result;

    addAudioOutput(STR16("Stereo Out"), SpeakerArr::kStereo, kMain, BusInfo::kDefaultActive);
    addEventInput(STR16("MIDI In"), 16, kMain, BusInfo::kDefaultActive);
    addEventOutput(STR16("MIDI Out"), 16, kMain, BusInfo::kDefaultActive);
    addEventInput(STR16("Event In"), 1, kMain, BusInfo::kDefaultActive);

    server.reset();
    server = std::make_unique<Tandrel::Server>(bridgePort);
    reporter = std::make_unique<ServerReporter>(*server);
    installCallbacks();
    return kResultOk;
}

void TandrelBridgeProcessor::installCallbacks()
{
    server->setOnStatusChange(
        [this](ServerStatus status)
        {
            sendIntMessage("ServerStatusChanged", "Status", status);
            if (status != Connected)
                scheduler.requestNotesOff();
        });
    server->setOnEvent([this](Tandrel::Event event) { scheduler.intake(event); });
    server->setOnTitle(
        [this](std::string text)
        {
            // The peer's text is converted here, never by a conversion that throws on bytes
            // that are not UTF-8: at most 255 code units, never half of a surrogate pair.
            TChar converted[kTextUnits + 1];
            const size_t units = Tandrel::Utf::toUtf16(text, converted, std::size(converted));
            // Cut when the text goes on past what fits (a pair that no longer fits included).
            TChar longer[kTextUnits + 3];
            const bool cut = Tandrel::Utf::toUtf16(text, longer, std::size(longer)) > units;
            printTitle(converted, units, cut);
            sendText(converted);
        });
    server->setOnTransportRequest([this] { scheduler.requestTransport(); });
    server->setOnGenerationStatusChange([this](Tandrel::GenerationStatus status)
                                        { sendIntMessage("GenerationStatusChanged", "Value", status); });
    server->setOnTrackIndexChange([this](int index) { sendIntMessage("TrackIndexChanged", "Value", index); });
    server->setOnKeyChange([this](int key) { sendIntMessage("KeyChanged", "Value", key); });
    server->setOnScaleChange([this](int scale) { sendIntMessage("ScaleChanged", "Value", scale); });
    server->setOnDAWModeChange(
        [this](bool enabled)
        {
            sendIntMessage("DAWModeChanged", "Value", enabled ? 1 : 0);
            if (!enabled)
                scheduler.requestNotesOff();
        });
    server->setOnKeyEnabledChange([this](bool enabled)
                                  { sendIntMessage("KeyEnabledChanged", "Value", enabled ? 1 : 0); });
    server->setOnScaleEnabledChange([this](bool enabled)
                                    { sendIntMessage("ScaleEnabledChanged", "Value", enabled ? 1 : 0); });
    // Runs on the network thread while the server exists, so the server pointer is valid.
    server->setOnTransportQuery([this] { server->sendTransportSnapshot(scheduler.transportSnapshot()); });
    server->setOnClear([this] { scheduler.requestNotesOff(); });
    server->setOnLoopLengthChange([this](double length) { scheduler.setLoopLength(length); });
}

tresult PLUGIN_API TandrelBridgeProcessor::connect(IConnectionPoint* other)
{
    std::lock_guard guard(peerLock);
    return AudioEffect::connect(other);
}

tresult PLUGIN_API TandrelBridgeProcessor::disconnect(IConnectionPoint* other)
{
    std::lock_guard guard(peerLock);
    return AudioEffect::disconnect(other);
}

void TandrelBridgeProcessor::printTitle(const TChar* text, size_t units, bool cut) noexcept
{
    // What the text message carries, marked when cut, in one bounded write: the stream is
    // shared with the host, so no peer may hold it for long.
    static constexpr char prefix[] = "onReceiveTitle ";
    static constexpr char mark[] = "\u2026";
    char line[sizeof prefix + 3 * kTextUnits + sizeof mark + 1];
    size_t length = sizeof prefix - 1;
    std::memcpy(line, prefix, length);
    length += Tandrel::Utf::toUtf8(Tandrel::Utf::StringView16(text, units), line + length,
                                   sizeof line - length - sizeof mark);
    if (cut)
    {
        std::memcpy(line + length, mark, sizeof mark - 1);
        length += sizeof mark - 1;
    }
    line[length++] = '\n';
    std::fwrite(line, 1, length, stdout);
    std::fflush(stdout);
}

void TandrelBridgeProcessor::sendText(const TChar* converted) noexcept
{
    const Tandrel::Module::Call call; // as in sendIntMessage
    if (!call)
        return;
    try
    {
        std::lock_guard guard(peerLock);
        IPtr<IMessage> message = owned(allocateMessage());
        if (!message)
            return;
        message->setMessageID("TextMessage");
        if (IAttributeList* attributes = message->getAttributes())
            attributes->setString("Text", converted);
        sendMessage(message);
    }
    catch (...)
    {
        // The host's message objects failed (out of memory): the text is lost, the connection stays.
        Tandrel::log("Failed to send the text message");
    }
}

void TandrelBridgeProcessor::sendIntMessage(const char* id, const char* attribute, int64 value) noexcept
{
    const Tandrel::Module::Call call; // the process may be exiting around this network thread
    if (!call)
        return;
    try
    {
        std::lock_guard guard(peerLock);
        IPtr<IMessage> message = owned(allocateMessage());
        if (!message)
            return;
        message->setMessageID(id);
        if (IAttributeList* attributes = message->getAttributes())
            attributes->setInt(attribute, value);
        sendMessage(message);
    }
    catch (...)
    {
        Tandrel::log("Failed to send a message");
    }
}

tresult PLUGIN_API TandrelBridgeProcessor::terminate()
{
    if (server)
    {
        // The reports caused by the stop, and anything still arriving, must not reach us.
        server->setOnStatusChange(nullptr);
        server->setOnEvent(nullptr);
        server->setOnTitle(nullptr);
        server->stop();
        server.reset();
        reporter.reset();
    }
    return AudioEffect::terminate();
}

tresult PLUGIN_API TandrelBridgeProcessor::setActive(TBool state)
{
    if (state && server && !server->isRunning())
        server->start();
    return AudioEffect::setActive(state);
}

tresult PLUGIN_API TandrelBridgeProcessor::setState(IBStream* state)
{
    if (!state)
        return kResultOk;
    IBStreamer streamer(state, kLittleEndian);
    int32 flag = 0;
    // A stream shorter than the flag leaves the bypass as it is.
    if (streamer.readInt32(flag))
        stateFlag = flag != 0;
    return kResultOk;
}

tresult PLUGIN_API TandrelBridgeProcessor::getState(IBStream* state)
{
    if (!state)
        return kResultOk;
    IBStreamer streamer(state, kLittleEndian);
    streamer.writeInt32(stateFlag ? 1 : 0);
    return kResultOk;
}

tresult PLUGIN_API TandrelBridgeProcessor::canProcessSampleSize(int32)
{
    return kResultTrue;
}

tresult PLUGIN_API TandrelBridgeProcessor::setupProcessing(ProcessSetup& setup)
{
    return AudioEffect::setupProcessing(setup);
}

uint32 PLUGIN_API TandrelBridgeProcessor::getProcessContextRequirements()
{
    using R = IProcessContextRequirements;
    return R::kNeedProjectTimeMusic | R::kNeedBarPositionMusic | R::kNeedTempo | R::kNeedTimeSignature |
           R::kNeedChord | R::kNeedTransportState;
}

tresult PLUGIN_API TandrelBridgeProcessor::notify(IMessage* message)
{
    if (!message)
        return kInvalidArgument;
    const char* id = message->getMessageID();
    auto is = [id](const char* name) { return id && std::strcmp(id, name) == 0; };
    IAttributeList* attributes = message->getAttributes();
    auto readInt = [attributes](const char* name, int64& value)
    { return attributes && attributes->getInt(name, value) == kResultOk; };

    int64 a = 0, b = 0;
    if (is("Generate"))
    {
        if (server && readInt("Key", a) && readInt("Scale", b))
            server->sendGenerate(static_cast<int32>(a), static_cast<int32>(b));
        return kResultOk;
    }
    if (is("SkipNext"))
    {
        if (server)
            server->sendSkipNext();
        return kResultOk;
    }
    if (is("SkipPrevious"))
    {
        if (server)
            server->sendSkipPrevious();
        return kResultOk;
    }
    if (is("KeyOption"))
    {
        if (readInt("Value", a) && server)
            server->sendKeyOption(static_cast<int32>(a));
        return kResultOk;
    }
    if (is("ScaleOption"))
    {
        if (readInt("Value", a) && server)
            server->sendScaleOption(static_cast<int32>(a));
        return kResultOk;
    }
    if (is("EnableDAWMode"))
    {
        if (server)
            server->sendEnableDAWMode();
        return kResultOk;
    }
    return AudioEffect::notify(message);
}

void TandrelBridgeProcessor::followBypass(IParameterChanges* changes, int32 count)
{
    for (int32 i = 0; i < count; ++i)
    {
        IParamValueQueue* queue = changes->getParameterData(i);
        if (!queue || queue->getParameterId() != kBypassParamId)
            continue;
        const int32 points = queue->getPointCount();
        int32 offset = 0;
        ParamValue value = 0.0;
        if (points > 0 && queue->getPoint(points - 1, offset, value) == kResultOk)
            stateFlag = value >= 0.5;
    }
}

void TandrelBridgeProcessor::readHostEvents(IEventList* in, int32 count)
{
    // Read in list order and kept in offset order for the merge.
    if (Tandrel::logEnabled())
        Tandrel::log("process - getEventCount: " + std::to_string(count));
    for (int32 index = 0; index < count; ++index)
    {
        Event e{};
        if (in->getEvent(index, e) != kResultOk)
        {
            Tandrel::log("process - failed to getEvent");
            continue;
        }
        if (passThrough.size() == passThrough.capacity())
        {
            Tandrel::log("process - failed to addEvent");
            continue;
        }
        // Insertion keeps equal offsets in list order; host lists are normally sorted already.
        passThrough.push_back(e);
        for (size_t i = passThrough.size() - 1; i > 0 && passThrough[i - 1].sampleOffset > e.sampleOffset;
             --i)
            std::swap(passThrough[i - 1], passThrough[i]);
    }
}

void TandrelBridgeProcessor::merge(IEventList* out, std::span<const Tandrel::OutputEvent> produced,
                                   double ppq)
{
    // By offset; at equal offsets the host's own events go first.
    size_t p = 0, q = 0;
    while (p < passThrough.size() || q < produced.size())
    {
        if (q == produced.size() ||
            (p < passThrough.size() && passThrough[p].sampleOffset <= produced[q].sampleOffset))
        {
            Event& e = passThrough[p++];
            if (out->addEvent(e) != kResultOk)
                Tandrel::log("process - failed to addEvent");
            else if (Tandrel::logEnabled())
                logPassThrough(e);
        }
        else
        {
            Event e = toVstEvent(produced[q++], ppq);
            out->addEvent(e);
        }
    }
}

void TandrelBridgeProcessor::LastContext::take(const ProcessContext& ctx, int32 blockSize, bool bypassed)
{
    sampleRate = bits64(&ctx.sampleRate);
    tempo = bits64(&ctx.tempo);
    timeSignature = bits64(&ctx.timeSigNumerator);
    chord = bits32(&ctx.chord);
    state = ctx.state;
    bypass = bypassed;
    numSamples = std::isnan(ctx.sampleRate) || std::isnan(ctx.tempo) ? kNotTaken : blockSize;
}

tresult PLUGIN_API TandrelBridgeProcessor::process(ProcessData& data)
{
    // A steady block costs little more than the host's own calls around it: it continues the
    // last block with nothing to read, merge or play. Everything else goes to processBlock,
    // kept out of line so that its registers and stack stay out of the steady block's way.
    int32 parameterCount = 0;
    if (IParameterChanges* changes = data.inputParameterChanges)
        parameterCount = changes->getParameterCount();
    int32 eventCount = 0;
    if (data.inputEvents && data.outputEvents)
        eventCount = data.inputEvents->getEventCount();
    if (parameterCount != 0 || eventCount != 0) [[unlikely]]
        return processBlock(data, parameterCount, eventCount, false);

    const bool bypass = stateFlag.load(std::memory_order_relaxed);
    const ProcessContext* ctx = data.processContext;
    if (!ctx) [[unlikely]]
    {
        // A host that gives no context: nothing plays but what comes to play at once.
        if (!scheduler.continueWithoutContext(data.numSamples, bypass))
            return processBlock(data, 0, 0, false);
    }
    else if (!lastContext.matches(*ctx, data.numSamples, bypass)) [[unlikely]]
        return processBlock(data, 0, 0, false);
    // The common block: only its position differs from the last one.
    else if (!scheduler.continueBlock(ctx->projectTimeSamples, ctx->projectTimeMusic, ctx->barPositionMusic))
        [[unlikely]]
        return processBlock(data, 0, 0, true);
    return kResultOk;
}

tresult TandrelBridgeProcessor::processBlock(ProcessData& data, int32 parameterCount, int32 eventCount,
                                             bool continueFailed)
{
    if (parameterCount > 0)
        followBypass(data.inputParameterChanges, parameterCount);

    passThrough.clear();
    IEventList* out = data.outputEvents;
    if (eventCount > 0)
        readHostEvents(data.inputEvents, eventCount);

    const bool bypass = stateFlag.load(std::memory_order_relaxed);
    ProcessContext* ctx = data.processContext;
    std::span<const Tandrel::OutputEvent> produced;
    double ppq = 0.0;
    // A block with host events or parameter changes may still continue the last one (and one
    // without a context goes the general way: process() tried the short one).
    if (continueFailed || !ctx || !lastContext.matches(*ctx, data.numSamples, bypass) ||
        !scheduler.continueBlock(ctx->projectTimeSamples, ctx->projectTimeMusic, ctx->barPositionMusic))
    {
        Tandrel::BlockInput input;
        input.numSamples = data.numSamples;
        input.hasOutputList = out != nullptr;
        input.bypass = bypass;
        if (ctx)
        {
            input.hasContext = true;
            input.state = ctx->state;
            input.sampleRate = ctx->sampleRate;
            input.tempo = ctx->tempo;
            input.timeSigNumerator = ctx->timeSigNumerator;
            input.timeSigDenominator = ctx->timeSigDenominator;
            input.projectTimeMusic = ctx->projectTimeMusic;
            input.barPositionMusic = ctx->barPositionMusic;
            input.projectTimeSamples = ctx->projectTimeSamples;
            input.chordRootNote = ctx->chord.rootNote;
            input.chordKeyNote = ctx->chord.keyNote;
            input.chordMask = ctx->chord.chordMask;
            if (ctx->state & ProcessContext::kProjectTimeMusicValid)
                ppq = ctx->projectTimeMusic;
            // What the scheduler keeps as its last input, for continueBlock.
            lastContext.take(*ctx, data.numSamples, bypass);
        }
        produced = scheduler.processBlock(input, server ? reporter.get() : nullptr);
        if (server)
            reporter->endBlock();
    }

    if (out && (!passThrough.empty() || !produced.empty()))
        merge(out, produced, ppq);
    return kResultOk;
}

} // namespace Steinberg::Vst
