#pragma once
// A scripted session for the headless host: the transport rolls from a start position for a
// given time in fixed blocks, with locates at block boundaries, then stops; every event the
// plug-in emits is recorded with its place in the session. Blocks run as fast as the plug-in
// processes them, never paced by a clock, so what the plug-in emits depends only on what it
// holds when the session starts and on the script.
//
// Thread: the host's main thread (the Plugin's). Blocks; allocates.

#include "testhost/testhost.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace Tandrel::TestHost
{

struct SessionScript
{
    double sampleRate = 48000.0;
    Steinberg::int32 blockSize = 256;
    double tempo = 120.0;
    Steinberg::int32 timeSigNumerator = 4;
    Steinberg::int32 timeSigDenominator = 4;
    // The host's song position at the start, in samples.
    Steinberg::int64 startSample = 0;
    // How long the transport rolls, in samples; the stop comes in the block after.
    Steinberg::int64 lengthSamples = 0;
    // Blocks processed with the transport stopped before it starts, as hosts process all the
    // time: they take what the plug-in queued while idle (a stop it was asked for, notes to
    // play at once). They come before session sample 0.
    Steinberg::int32 idleBlocks = 1;

    // A jump of the song position while rolling. Hosts move the playhead between blocks, so
    // it takes effect at the first block boundary at or after `atSample` (session time).
    struct Locate
    {
        Steinberg::int64 atSample = 0;
        Steinberg::int64 toSample = 0; // the new song position, in samples
    };
    std::vector<Locate> locates;

    // The session sample where a locate at `atSample` takes effect.
    Steinberg::int64 blockBoundaryAtOrAfter(Steinberg::int64 atSample) const;
};

// One event from the plug-in's output list.
struct SessionEvent
{
    Steinberg::int64 sessionSample = 0; // samples since the session started (continuous time)
    Steinberg::int64 songSample = 0;    // the host's song position at the event
    Steinberg::int64 block = 0;
    Steinberg::Vst::Event event{};
};

struct SessionMark
{
    enum Kind
    {
        Start,
        Locate,
        Stop,
    } kind = Start;
    Steinberg::int64 sessionSample = 0;
    Steinberg::int64 fromSongSample = 0;
    Steinberg::int64 toSongSample = 0;
};

struct SessionRecord
{
    std::vector<SessionEvent> events; // in output order
    std::vector<SessionMark> marks;   // start, locates, stop, in session order
    Steinberg::int64 blocks = 0;
    int failedBlocks = 0; // process() calls that did not return kResultOk
};

// Called after every block with the blocks done, the blocks in all and the transport.
using SessionProgress = std::function<void(Steinberg::int64 done, Steinberg::int64 total, const Transport&)>;

// Plays the script on a started plugin (Plugin::start with the script's rate and block size).
SessionRecord runSession(Plugin& plugin, const SessionScript& script, const SessionProgress& progress = {});

} // namespace Tandrel::TestHost
