/*
 * Turns a recorded session into its report. It converts the record's marks into play segments and
 * a stop sample, and placeLoop and compare judge the emitted events against them. It then writes a
 * MIDI file, a piano roll and an events listing into the output directory and prints a summary.
 * Sample positions become beats using the script's tempo and rate, and ticks for the MIDI file,
 * while loop ends use the same integer units as placeLoop. writeSessionOutputs reports whatever
 * Comparison it is passed and stops at the first file it cannot write.
 */
#include "demo/session_report.h"

#include "demo/midiwriter.h"
#include "demo/pianoroll.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <fstream>
#include <map>

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace Tandrel::Demo
{
namespace
{

// printf into a 512-byte buffer; vsnprintf cuts off any longer output.
std::string format(const char* f, ...)
{
    char buffer[512];
    va_list args;
    va_start(args, f);
    std::vsnprintf(buffer, sizeof(buffer), f, args);
    va_end(args);
    return buffer;
}

// Sample rate and tempo in thousandths of a BPM, both rounded to integers for the exact placement.
Timing timingOf(const TestHost::SessionScript& s)
{
    return {static_cast<int64_t>(std::llround(s.sampleRate)),
            static_cast<int64_t>(std::llround(s.tempo * 1000.0))};
}

// Quarter-note beats at a sample: at 120 BPM and 48000 Hz, 24000 samples is 1.0.
double beatsAt(const TestHost::SessionScript& s, int64_t sample)
{
    return static_cast<double>(sample) * s.tempo / (60.0 * s.sampleRate);
}

// "bar.beat.fraction" of a position in beats, bars of `perBar` beats, counted from 1.
std::string barBeat(double beats, int perBar)
{
    // eps lets a value a hair below a whole beat count as that beat, and the thousandths are
    // capped at 999 where rounding reaches 1000 (4.9996 gives 999). E.g. 5.25 beats with 4 per bar
    // gives 2.2.250.
    const double eps = 1e-9;
    const auto whole = static_cast<int64_t>(std::floor(beats + eps));
    const int64_t fraction = std::llround((beats - static_cast<double>(whole)) * 1000.0);
    return format("%lld.%lld.%03lld", static_cast<long long>(whole / perBar + 1),
                  static_cast<long long>(whole % perBar + 1),
                  static_cast<long long>(std::min<int64_t>(fraction, 999)));
}

// Each mark before the first Stop opens a segment that runs to the next mark, with the song at the
// mark's toSongSample; the last mark never opens one.
std::vector<Segment> segmentsOf(const TestHost::SessionRecord& record)
{
    std::vector<Segment> segments;
    for (size_t i = 0; i + 1 < record.marks.size(); ++i)
    {
        const auto& m = record.marks[i];
        if (m.kind == TestHost::SessionMark::Stop)
            break;
        segments.push_back({m.sessionSample, record.marks[i + 1].sessionSample, m.toSongSample});
    }
    return segments;
}

// Returns the first Stop mark, else the last mark, else 0 for an empty record.
int64_t stopSampleOf(const TestHost::SessionRecord& record)
{
    for (const auto& m : record.marks)
        if (m.kind == TestHost::SessionMark::Stop)
            return m.sessionSample;
    return record.marks.empty() ? 0 : record.marks.back().sessionSample;
}

// Keeps only note on, note off and legacy CC events; note velocities are scaled from 0..1 to
// 0..127 and rounded.
std::vector<Emitted> emittedOf(const TestHost::SessionRecord& record)
{
    std::vector<Emitted> out;
    for (const auto& e : record.events)
    {
        switch (e.event.type)
        {
        case Event::kNoteOnEvent:
            out.push_back({e.sessionSample, EventKind::NoteOn, e.event.noteOn.pitch,
                           static_cast<int>(std::lround(e.event.noteOn.velocity * 127.0f))});
            break;
        case Event::kNoteOffEvent:
            out.push_back({e.sessionSample, EventKind::NoteOff, e.event.noteOff.pitch,
                           static_cast<int>(std::lround(e.event.noteOff.velocity * 127.0f))});
            break;
        case Event::kLegacyMIDICCOutEvent:
            out.push_back({e.sessionSample, EventKind::ControlChange, e.event.midiCCOut.controlNumber,
                           e.event.midiCCOut.value});
            break;
        default:
            break;
        }
    }
    return out;
}

// The session samples where the song position reached a multiple of the loop length while
// rolling on (not where a locate put it).
std::vector<int64_t> loopEnds(const SessionReport& r)
{
    std::vector<int64_t> out;
    const Timing t = timingOf(r.script);
    const int64_t den = t.tempoMilli * r.loop.division;
    // Uses the same units as placeLoop, 1/den sample each; a zero-length loop gives no ends.
    const int64_t loopUnits = r.loop.lengthTicks * t.sampleRate * 60000;
    if (loopUnits <= 0)
        return out;
    for (const Segment& s : segmentsOf(r.record))
    {
        const int64_t from = s.songStart * den;
        const int64_t to = (s.songStart + s.sessionEnd - s.sessionStart) * den;
        // k covers loop boundaries after from, up to and including to. A boundary where a locate
        // landed is not an end, but one reached exactly at a segment's end is. The division rounds
        // down to a whole sample. E.g. with 96000-sample loops, a segment from session 0 at song 0
        // to 200000 has ends at 96000 and 192000.
        for (int64_t k = from / loopUnits + 1; k * loopUnits <= to; ++k)
            if (k * loopUnits > from)
                out.push_back(s.sessionStart + (k * loopUnits - from) / den);
    }
    return out;
}

// Rounded MIDI tick at division ticks per quarter: 24000 samples at 120 BPM and 48000 Hz is 480
// ticks at division 480.
int64_t tickOf(const TestHost::SessionScript& s, int division, int64_t sample)
{
    return std::llround(static_cast<double>(sample) * division * s.tempo / (60.0 * s.sampleRate));
}

// One table line under the events header. Its columns are: bar.beat with timeSigNumerator beats
// per bar, event, note name or controller number, block, offset, emitted sample, exact sample and
// their difference.
std::string row(const TestHost::SessionScript& s, const Comparison::Pair& p, int64_t block, int32 offset)
{
    return format("  %-9s  %-8s  %-4s  %6lld  %6d  %9lld  %10lld  %4lld",
                  barBeat(beatsAt(s, p.emitted.sample), s.timeSigNumerator).c_str(),
                  kindName(p.emitted.kind).c_str(),
                  p.emitted.kind == EventKind::ControlChange ? std::to_string(p.emitted.number).c_str()
                                                             : noteName(p.emitted.number).c_str(),
                  static_cast<long long>(block), offset, static_cast<long long>(p.emitted.sample),
                  static_cast<long long>(p.expected.sample()), static_cast<long long>(p.deviation));
}

} // namespace

Comparison compareSession(const SessionReport& report)
{
    const auto expected = placeLoop(report.loop, timingOf(report.script), segmentsOf(report.record),
                                    stopSampleOf(report.record));
    // The tolerance is one block: an emitted event more than blockSize samples from its place
    // counts as one missing and one unexpected.
    return compare(expected, emittedOf(report.record), report.script.blockSize);
}

bool writeSessionOutputs(const SessionReport& r, const Comparison& comparison, std::FILE* out,
                         std::string* error)
{
    const auto& s = r.script;
    // Quarter-note beats per bar: 4/4 gives 4 and 6/8 gives 3; a zero denominator is treated as 1.
    const int perBar = s.timeSigNumerator * 4 / std::max(s.timeSigDenominator, 1);
    const int64_t stop = stopSampleOf(r.record);
    const std::vector<int64_t> ends = loopEnds(r);
    const auto& marks = r.record.marks;

    // output.mid: everything emitted, at the session's tempo, with the transport marked.
    MidiTrack track;
    track.division = 480;
    // Microseconds per quarter note, 500000 at 120 BPM.
    track.microsecondsPerQuarter = static_cast<uint32_t>(std::llround(60000000.0 / s.tempo));
    track.numerator = s.timeSigNumerator;
    track.denominator = s.timeSigDenominator;
    track.name = "Tandrel Bridge output";
    // Markers go in first for the loop ends, each locate (labelled with its target bar.beat) and
    // the stop, then the emitted events, all at ticks of session time.
    for (int64_t e : ends)
        track.events.push_back(markerEvent(tickOf(s, track.division, e), "loop end"));
    for (const auto& m : marks)
        if (m.kind == TestHost::SessionMark::Locate)
            track.events.push_back(markerEvent(tickOf(s, track.division, m.sessionSample),
                                               "jump to " + barBeat(beatsAt(s, m.toSongSample), perBar)));
    track.events.push_back(markerEvent(tickOf(s, track.division, stop), "stop"));
    for (const auto& e : r.record.events)
    {
        const int64_t tick = tickOf(s, track.division, e.sessionSample);
        // Scales note velocity 0..1 to 0..127, rounded and clamped; lround yields long, hence the
        // long bounds.
        const auto velocity = [](float v)
        { return static_cast<uint8_t>(std::clamp(std::lround(v * 127.0f), 0L, 127L)); };
        switch (e.event.type)
        {
        case Event::kNoteOnEvent:
            // Status bytes 0x90, 0x80 and 0xB0 are note on, note off and control change on channel
            // 1; data bytes are masked to 7 bits.
            track.events.push_back({tick,
                                    {0x90, static_cast<uint8_t>(e.event.noteOn.pitch & 0x7F),
                                     velocity(e.event.noteOn.velocity)}});
            break;
        case Event::kNoteOffEvent:
            track.events.push_back({tick,
                                    {0x80, static_cast<uint8_t>(e.event.noteOff.pitch & 0x7F),
                                     velocity(e.event.noteOff.velocity)}});
            break;
        case Event::kLegacyMIDICCOutEvent:
            track.events.push_back({tick,
                                    {0xB0, static_cast<uint8_t>(e.event.midiCCOut.controlNumber & 0x7F),
                                     static_cast<uint8_t>(e.event.midiCCOut.value & 0x7F)}});
            break;
        default:
            break;
        }
    }
    if (!writeMidiFile(r.outputDir + "/output.mid", track))
    {
        if (error)
            *error = "cannot write " + r.outputDir + "/output.mid";
        return false;
    }

    // pianoroll.png: notes paired per pitch; a second note on of a sounding pitch restarts it.
    RollPicture picture;
    picture.beats = beatsAt(s, stop);
    picture.beatsPerBar = perBar;
    picture.title = format("Tandrel Bridge demo: \"%s\", %g BPM, %g Hz, %d-sample blocks",
                           r.loopTitle.c_str(), s.tempo, s.sampleRate, s.blockSize);
    // Each pitch keeps a queue of open note ons, oldest first.
    std::map<int, std::vector<std::pair<double, double>>> open; // pitch -> (start beat, velocity)
    for (const auto& e : r.record.events)
    {
        const double beat = beatsAt(s, e.sessionSample);
        if (e.event.type == Event::kNoteOnEvent)
        {
            auto& list = open[e.event.noteOn.pitch];
            // A note on while the pitch is open ends the oldest open note at this beat before
            // opening the new one.
            if (!list.empty())
            {
                picture.notes.push_back(
                    {list.front().first, beat, e.event.noteOn.pitch, list.front().second});
                list.erase(list.begin());
            }
            list.push_back({beat, e.event.noteOn.velocity});
        }
        else if (e.event.type == Event::kNoteOffEvent)
        {
            auto& list = open[e.event.noteOff.pitch];
            // A note off with nothing open draws nothing.
            if (list.empty())
                continue;
            picture.notes.push_back({list.front().first, beat, e.event.noteOff.pitch, list.front().second});
            list.erase(list.begin());
        }
    }
    // Notes still open at the end run to the stop beat.
    for (auto& [pitch, list] : open)
        for (const auto& [start, velocity] : list)
            picture.notes.push_back({start, picture.beats, pitch, velocity});
    for (int64_t e : ends)
        picture.marks.push_back({RollMark::LoopEnd, beatsAt(s, e), "loop end"});
    // The jump label's bar truncates the target beat, so a target of beat 9.5 with 4 per bar says
    // bar 3.
    for (const auto& m : marks)
        if (m.kind == TestHost::SessionMark::Locate)
            picture.marks.push_back(
                {RollMark::Jump, beatsAt(s, m.sessionSample),
                 "jump back to bar " +
                     std::to_string(static_cast<int64_t>(beatsAt(s, m.toSongSample)) / perBar + 1)});
    picture.marks.push_back({RollMark::Stop, beatsAt(s, stop), "stop"});
    // drawPianoRoll lays out labels in this order; std::sort is not stable, so marks at the same
    // beat may come in either order.
    std::sort(picture.marks.begin(), picture.marks.end(),
              [](const auto& a, const auto& b) { return a.beat < b.beat; });
    if (!drawPianoRoll(r.outputDir + "/pianoroll.png", picture, error))
        return false;

    // events.txt: every event with its block, offset and where it belongs.
    std::map<int64_t, std::pair<int64_t, int32>> where; // session sample -> block, offset (first event)
    for (const auto& e : r.record.events)
        where.emplace(e.sessionSample, std::make_pair(e.block, e.event.sampleOffset));
    const std::string header = "  where      event     note   block  offset     sample  belongs at   off";
    std::ofstream list(r.outputDir + "/events.txt", std::ios::trunc);
    list << "# every event the plug-in emitted (where: session bar.beat; sample: session sample; belongs at: "
            "the exact sample of its loop position)\n"
         << header << '\n';
    for (const auto& p : comparison.matched)
    {
        // Every matched emitted sample comes from record.events, so the lookup finds an entry. The
        // offset is measured from block × blockSize, e.g. sample 1600 in block 3 of 512 gives
        // offset 64.
        const auto w = where[p.emitted.sample];
        list << row(s, p, w.first, static_cast<int32>(p.emitted.sample - w.first * s.blockSize)) << '\n';
    }
    for (const auto& m : comparison.missing)
        list << format("  missing: %s %s at sample %lld\n", kindName(m.kind).c_str(),
                       noteName(m.number).c_str(), static_cast<long long>(m.sample()));
    for (const auto& u : comparison.unexpected)
        list << format("  unexpected: %s %s at sample %lld\n", kindName(u.kind).c_str(),
                       noteName(u.number).c_str(), static_cast<long long>(u.sample));
    // A file that did not open also leaves the stream failed, so this check covers that case too.
    if (!list.flush())
    {
        if (error)
            *error = "cannot write " + r.outputDir + "/events.txt";
        return false;
    }

    // The summary.
    size_t ons = 0;
    size_t offs = 0;
    // Each note on adds 1 to ons. Every other event targets offs, but only a note off adds 1; the
    // rest add 0.
    for (const auto& e : r.record.events)
        (e.event.type == Event::kNoteOnEvent ? ons : offs) +=
            e.event.type == Event::kNoteOnEvent || e.event.type == Event::kNoteOffEvent;
    std::string jumps;
    for (const auto& m : marks)
        if (m.kind == TestHost::SessionMark::Locate)
            jumps += format(", jump from %s back to %s at session sample %lld",
                            barBeat(beatsAt(s, m.fromSongSample), perBar).c_str(),
                            barBeat(beatsAt(s, m.toSongSample), perBar).c_str(),
                            static_cast<long long>(m.sessionSample));
    // Length in bars is the stop position in beats divided by beats per bar.
    std::fprintf(
        out,
        "session: %g bars at %g BPM, %g Hz, %d-sample blocks (%lld blocks): start at bar 1%s, stop at %s\n",
        beatsAt(s, stop) / perBar, s.tempo, s.sampleRate, s.blockSize,
        static_cast<long long>(r.record.blocks), jumps.c_str(), barBeat(beatsAt(s, stop), perBar).c_str());
    std::fprintf(out, "emitted: %zu note ons, %zu note offs, %zu events in all; %zu loop ends passed\n", ons,
                 offs, r.record.events.size(), ends.size());
    // The exact count is the matched pairs with zero deviation, and the expected total is matched
    // plus missing.
    std::fprintf(out,
                 "timing: %zu of %zu expected events at their exact sample%s; %zu missing, %zu unexpected; "
                 "largest deviation %lld samples\n",
                 static_cast<size_t>(std::count_if(comparison.matched.begin(), comparison.matched.end(),
                                                   [](const auto& p) { return p.deviation == 0; })),
                 comparison.matched.size() + comparison.missing.size(),
                 comparison.perfect() ? " (0 samples off)" : "", comparison.missing.size(),
                 comparison.unexpected.size(), static_cast<long long>(comparison.largestDeviation));

    // The note ons of the first pass and of the first beats after each jump; events.txt has all.
    const double passBeats = static_cast<double>(r.loop.lengthTicks) / r.loop.division;
    // Beat windows to show: the whole first pass, and from half a beat before each locate to two
    // beats after it.
    std::vector<std::pair<double, double>> shown{{0.0, passBeats}};
    for (const auto& m : marks)
        if (m.kind == TestHost::SessionMark::Locate)
            shown.push_back({beatsAt(s, m.sessionSample) - 0.5, beatsAt(s, m.sessionSample) + 2.0});
    std::fprintf(out, "notes (first pass, and around the jump; every event in events.txt):\n%s\n",
                 header.c_str());
    bool gap = false;
    for (const auto& p : comparison.matched)
    {
        const double beat = beatsAt(s, p.emitted.sample);
        const bool show = std::any_of(shown.begin(), shown.end(),
                                      [&](const auto& w) { return beat >= w.first && beat < w.second; });
        // Only note ons inside a window are printed. A hidden note on sets gap, so a single ...
        // line marks the skip before the next shown one.
        if (!show || p.emitted.kind != EventKind::NoteOn)
        {
            gap = gap || p.emitted.kind == EventKind::NoteOn;
            continue;
        }
        if (gap)
            std::fprintf(out, "  ...\n");
        gap = false;
        const auto w = where[p.emitted.sample];
        std::fprintf(
            out, "%s\n",
            row(s, p, w.first, static_cast<int32>(p.emitted.sample - w.first * s.blockSize)).c_str());
    }
    // Missing and unexpected events are listed in full after the excerpt.
    for (const auto& m : comparison.missing)
        std::fprintf(out, "  missing: %s %s, belongs at sample %lld (%s)\n", kindName(m.kind).c_str(),
                     noteName(m.number).c_str(), static_cast<long long>(m.sample()),
                     barBeat(beatsAt(s, m.sample()), perBar).c_str());
    for (const auto& u : comparison.unexpected)
        std::fprintf(out, "  unexpected: %s %s at sample %lld (%s)\n", kindName(u.kind).c_str(),
                     noteName(u.number).c_str(), static_cast<long long>(u.sample),
                     barBeat(beatsAt(s, u.sample), perBar).c_str());
    return true;
}

} // namespace Tandrel::Demo
