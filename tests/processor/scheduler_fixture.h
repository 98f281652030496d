/*
 * Test helpers for the scheduler: the event constructors and Host feed inputs, and
 * RecordingReporter and compact capture what comes back. Host hands out BlockInput values and only
 * advances its own playhead after filling each one, so successive block() calls describe
 * back-to-back blocks. Out is the reduced form that tests compare with == and print through
 * PrintTo.
 */
#pragma once
// Helpers shared by the scheduler tests: a host transport that advances block by block, a
// reporter that records every call, and short event constructors.

#include "processor/scheduler.h"

#include <cmath>
#include <cstdint>
#include <ostream>
#include <span>
#include <string>
#include <vector>

namespace Tandrel::Testing
{

inline Event noteOn(double time, int32_t pitch, int32_t velocity = 100)
{
    Event e;
    e.kind = Event::NoteOn;
    e.time = time;
    e.pitch = pitch;
    e.velocity = velocity;
    return e;
}

inline Event noteOff(double time, int32_t pitch, int32_t velocity = 0)
{
    // Built from noteOn so that time, pitch and velocity carry over; only the kind changes.
    Event e = noteOn(time, pitch, velocity);
    e.kind = Event::NoteOff;
    return e;
}

inline Event controlChange(double time, int32_t controller, int32_t value)
{
    Event e;
    e.kind = Event::ControlChange;
    e.time = time;
    e.controller = controller;
    e.value = value;
    return e;
}

// A host transport: each block() describes the next block and then moves the playhead on
// by its length while playing.
struct Host
{
    double sampleRate = 48000.0;
    double tempo = 120.0;
    double position = 0.0; // quarter notes
    int64_t samples = 0;
    bool playing = true;
    uint32_t validFlags = BlockInput::kTransportValid;
    bool outputList = true;
    bool bypass = false;

    BlockInput block(int32_t numSamples)
    {
        BlockInput in;
        in.hasContext = true;
        // Clearing validFlags in a test yields a block whose transport is not marked valid, while
        // kPlaying still follows playing.
        in.state = validFlags | (playing ? BlockInput::kPlaying : 0u);
        in.sampleRate = sampleRate;
        in.tempo = tempo;
        in.projectTimeMusic = position;
        // Bars are taken as four quarter notes: a position of 9.5 gives 9.5 - fmod(9.5, 4) = 8.
        in.barPositionMusic = position - std::fmod(position, 4.0);
        in.projectTimeSamples = samples;
        in.numSamples = numSamples;
        in.hasOutputList = outputList;
        in.bypass = bypass;
        if (playing)
        {
            // Quarter notes per block are samples × tempo / 60 / sampleRate, e.g. 48000 samples at
            // 120 BPM and 48 kHz advance 2.0.
            position += numSamples * tempo / 60.0 / sampleRate;
            samples += numSamples;
        }
        return in;
    }

    void jumpTo(double quarterNotes)
    {
        // The sample counter moves by the jump's length at the current tempo, truncated toward
        // zero; with tempo 0 only the position moves.
        if (tempo > 0.0)
            samples += static_cast<int64_t>((quarterNotes - position) * 60.0 / tempo * sampleRate);
        position = quarterNotes;
    }
};

struct Report
{
    std::string what;
    double tempo = 0.0;
    // Stays -1 for every report other than playState, so a comparison can tell a missing value
    // from a real one.
    int playing = -1;
    TransportInfo info;
    int root = 0;
    int key = 0;
    int mask = 0;
};

class RecordingReporter : public Reporter
{
    static Report named(const char* what)
    {
        Report r;
        r.what = what;
        return r;
    }

public:
    std::vector<Report> reports;

    void sendTempo(double tempo) override
    {
        Report r = named("tempo");
        r.tempo = tempo;
        reports.push_back(r);
    }
    void sendPlayState(int playing, const TransportInfo& info) override
    {
        Report r = named("playState");
        r.playing = playing;
        r.info = info;
        reports.push_back(r);
    }
    void sendPositionJump(const TransportInfo& info) override
    {
        Report r = named("jump");
        r.info = info;
        reports.push_back(r);
    }
    void sendChord(int root, int key, int mask) override
    {
        Report r = named("chord");
        r.root = root;
        r.key = key;
        r.mask = mask;
        reports.push_back(r);
    }
    void sendTransportReply(const TransportInfo& info) override
    {
        Report r = named("transportReply");
        r.info = info;
        reports.push_back(r);
    }

    std::size_t count(const std::string& what) const
    {
        std::size_t n = 0;
        for (const Report& r : reports)
            n += r.what == what;
        return n;
    }
};

// A compact, comparable form of an output event: kind, pitch (or controller) and offset.
struct Out
{
    OutputEvent::Kind kind;
    int32_t key;
    int32_t offset;
    bool operator==(const Out&) const = default;
};

inline void PrintTo(const Out& o, std::ostream* os)
{
    // The kind's numeric value indexes these names, so their order must follow OutputEvent::Kind.
    static const char* names[] = {"on", "off", "cc"};
    *os << names[o.kind] << " " << o.key << "@" << o.offset;
}

inline std::vector<Out> compact(std::span<const OutputEvent> events)
{
    std::vector<Out> out;
    for (const OutputEvent& e : events)
        out.push_back(
            {e.kind, e.kind == OutputEvent::ControlChange ? e.controller : e.pitch, e.sampleOffset});
    return out;
}

} // namespace Tandrel::Testing
