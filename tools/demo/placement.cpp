/*
 * Computes where a loop's events fall in a session and compares that with what was emitted.
 * placeLoop works in integer units of 1/den sample. It walks each segment's song range pass by
 * pass and tracks sounding pitches, so it can add note offs at crossed loop ends and at the stop.
 * compare then pairs those positions with emitted events greedily, in expected order. noteName and
 * kindName give the text used in reports.
 */
#include "demo/placement.h"

#include <algorithm>
#include <cstdlib>

namespace Tandrel::Demo
{

std::vector<Placed> placeLoop(const Loop& loop, const Timing& timing, const std::vector<Segment>& segments,
                              int64_t stopSample)
{
    std::vector<Placed> out;
    // A zero or negative length, division, tempo or rate yields no events.
    if (loop.lengthTicks <= 0 || loop.division <= 0 || timing.tempoMilli <= 0 || timing.sampleRate <= 0)
        return out;
    // One tick is sampleRate x 60000 / (tempoMilli x division) samples.
    const int64_t den = timing.tempoMilli * loop.division;
    // E.g. 48000 Hz, tempoMilli 120000 and division 480 give den 57,600,000 and perTick
    // 2,880,000,000 units. That is 50 samples per tick, and 96000 samples for a 1920-tick loop.
    const int64_t perTick = timing.sampleRate * 60000;
    const int64_t loopUnits = loop.lengthTicks * perTick;

    // sounding carries over from one segment to the next, so notes held at a locate stay held
    // until a later loop end or the stop.
    std::vector<int> sounding; // pitches, oldest first
    const auto stopAll = [&](int64_t at)
    {
        for (int pitch : sounding)
            out.push_back({EventKind::NoteOff, pitch, 0, at, den, true});
        sounding.clear();
    };

    for (const Segment& s : segments)
    {
        const int64_t songFrom = s.songStart * den;
        const int64_t songTo = (s.songStart + (s.sessionEnd - s.sessionStart)) * den;
        const int64_t base = s.sessionStart * den - songFrom; // session = base + song
        // Starts at the pass containing songFrom and continues while a pass begins before songTo.
        for (int64_t pass = songFrom / loopUnits; pass * loopUnits < songTo; ++pass)
        {
            const int64_t passStart = pass * loopUnits;
            // A pass that begins inside the segment was reached by rolling on, so its loop end
            // stops the sounding notes; a pass that begins exactly at songFrom does not.
            if (passStart > songFrom)
                stopAll(base + passStart);
            for (const LoopEvent& e : loop.events)
            {
                if (e.tick >= loop.lengthTicks)
                    continue;
                const int64_t at = passStart + e.tick * perTick;
                // Half-open range: an event exactly at songTo is left out of this segment.
                if (at < songFrom || at >= songTo)
                    continue;
                out.push_back({e.kind, e.number, e.value, base + at, den, false});
                if (e.kind == EventKind::NoteOn)
                    sounding.push_back(e.number);
                else if (e.kind == EventKind::NoteOff)
                {
                    // A note off releases only the oldest matching note on.
                    const auto it = std::find(sounding.begin(), sounding.end(), e.number);
                    if (it != sounding.end())
                        sounding.erase(it);
                }
            }
        }
    }
    stopAll(stopSample * den);
    // All entries share den, so numerators order positions. The stable sort keeps stops ahead of
    // the new pass's events and keeps loop order within a position.
    std::stable_sort(out.begin(), out.end(),
                     [](const Placed& a, const Placed& b) { return a.numerator < b.numerator; });
    return out;
}

Comparison compare(const std::vector<Placed>& expected, const std::vector<Emitted>& emitted,
                   int64_t tolerance)
{
    Comparison result;
    std::vector<bool> used(emitted.size(), false);
    for (const Placed& p : expected)
    {
        const int64_t at = p.sample();
        size_t best = emitted.size();
        // Starting one above tolerance and comparing with < accepts distances up to tolerance
        // inclusive. On equal distance the earlier emitted event wins, and value is not compared.
        int64_t bestDistance = tolerance + 1;
        for (size_t i = 0; i < emitted.size(); ++i)
        {
            const Emitted& e = emitted[i];
            if (used[i] || e.kind != p.kind || e.number != p.number)
                continue;
            const int64_t distance = std::llabs(e.sample - at);
            if (distance < bestDistance)
            {
                best = i;
                bestDistance = distance;
            }
        }
        // No unused candidate of this kind and number lies within tolerance.
        if (best == emitted.size())
        {
            result.missing.push_back(p);
            continue;
        }
        // Each emitted event pairs at most once; earlier expected events claim their nearest
        // first.
        used[best] = true;
        const int64_t deviation = emitted[best].sample - at;
        result.matched.push_back({p, emitted[best], deviation});
        result.largestDeviation = std::max<int64_t>(result.largestDeviation, std::llabs(deviation));
    }
    for (size_t i = 0; i < emitted.size(); ++i)
        if (!used[i])
            result.unexpected.push_back(emitted[i]);
    return result;
}

std::string noteName(int pitch)
{
    static const char* const names[] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
    if (pitch < 0 || pitch > 127)
        return std::to_string(pitch);
    // E.g. 60 gives C4, 57 gives A3 and 61 gives C#4; anything outside 0..127 is just the number.
    return names[pitch % 12] + std::to_string(pitch / 12 - 1);
}

std::string kindName(EventKind kind)
{
    switch (kind)
    {
    case EventKind::NoteOn:
        return "note on";
    case EventKind::NoteOff:
        return "note off";
    case EventKind::ControlChange:
        return "control";
    }
    return "?";
}

} // namespace Tandrel::Demo
