/*
 * Plays a session script against a started plug-in: idle blocks with the transport stopped, then
 * rolling blocks covering the script's length with locates applied at block boundaries, then one
 * stopped block. Every output event is recorded with its session and song position, along with
 * start, locate and stop marks. Session time counts from the continuous time reached after the
 * idle blocks.
 */
#include "testhost/session.h"

#include <algorithm>

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace Tandrel::TestHost
{

// Rounds up to a multiple of the block size: with 256, sample 300 gives 512 and 256 stays 256.
// Zero, negative positions or a non-positive block size give 0.
int64 SessionScript::blockBoundaryAtOrAfter(int64 atSample) const
{
    if (atSample <= 0 || blockSize <= 0)
        return 0;
    return (atSample + blockSize - 1) / blockSize * blockSize;
}

SessionRecord runSession(Plugin& plugin, const SessionScript& script, const SessionProgress& progress)
{
    SessionRecord record;
    Transport transport;
    transport.sampleRate = script.sampleRate;
    transport.tempo = script.tempo;
    transport.timeSigNumerator = script.timeSigNumerator;
    transport.timeSigDenominator = script.timeSigDenominator;
    transport.projectTimeSamples = script.startSample;

    const int64 blockSize = std::max<int32>(script.blockSize, 1);
    Block block;
    block.numSamples = static_cast<int32>(blockSize);
    // Idle events land before session sample 0: with 2 idle blocks of 256, an event at offset 10
    // in the first one is at 10 − 512 = −502, in block −2.
    for (int32 i = 0; i < script.idleBlocks; ++i)
    {
        block.clear();
        if (plugin.process(block, transport) != kResultOk)
            ++record.failedBlocks;
        // Nothing is scheduled while stopped; what is emitted belongs before the start.
        for (const Event& e : block.outputEvents.events())
            record.events.push_back({e.sampleOffset - (script.idleBlocks - i) * blockSize,
                                     transport.projectTimeSamples, -(script.idleBlocks - i), e});
    }
    const int64 origin = transport.continuousTimeSamples;
    transport.playing = true;

    std::vector<SessionScript::Locate> locates = script.locates;
    for (auto& l : locates)
        l.atSample = script.blockBoundaryAtOrAfter(l.atSample);
    std::stable_sort(locates.begin(), locates.end(),
                     [](const auto& a, const auto& b) { return a.atSample < b.atSample; });
    size_t nextLocate = 0;

    // Rolling blocks round up: a length of 600 at 256 gives blocks of 256, 256 and 88, and a
    // length of 0 leaves only the stop block.
    const int64 rolling = (script.lengthSamples + blockSize - 1) / blockSize;
    const int64 total = rolling + 1; // and the stop
    record.marks.push_back({SessionMark::Start, 0, script.startSample, script.startSample});

    for (int64 b = 0; b < total; ++b)
    {
        const int64 at = transport.continuousTimeSamples - origin;
        if (b == rolling)
        {
            transport.playing = false;
            record.marks.push_back(
                {SessionMark::Stop, at, transport.projectTimeSamples, transport.projectTimeSamples});
        }
        // Locates apply only while rolling, so any not yet due when the stop block comes are
        // skipped. Several due at one boundary all apply in script order, each with a mark, and
        // the last one wins.
        while (transport.playing && nextLocate < locates.size() && locates[nextLocate].atSample <= at)
        {
            record.marks.push_back(
                {SessionMark::Locate, at, transport.projectTimeSamples, locates[nextLocate].toSample});
            transport.projectTimeSamples = locates[nextLocate].toSample;
            ++nextLocate;
        }
        // Read before process, because process advances the transport.
        const int64 song = transport.projectTimeSamples;
        block.clear();
        block.numSamples =
            static_cast<int32>(b == rolling ? blockSize : std::min(blockSize, script.lengthSamples - at));
        if (plugin.process(block, transport) != kResultOk)
            ++record.failedBlocks;
        for (const Event& e : block.outputEvents.events())
            record.events.push_back({at + e.sampleOffset, song + e.sampleOffset, b, e});
        ++record.blocks;
        if (progress)
            progress(b + 1, total, transport);
    }
    return record;
}

} // namespace Tandrel::TestHost
