#pragma once
// Where the companion's loop events belong, computed in integers only: an independent
// reference for the scheduler's double arithmetic.
//
// Positions are counted in ticks of 1 / (6000 × sample rate) quarter note. At a tempo of T
// quarter notes per minute one sample lasts T / (60 × sample rate) quarter note, which is
// 100 × T ticks: with tempos given in hundredths (97.3 → 9730) every sample advances a whole
// number of ticks, and so does every loop length and event position on a grid of 1/960
// quarter note at 44.1, 48 and 96 kHz. A position p plays at the sample nearest it, the one
// (p − start) / T100 after a block's start, rounded to the nearest whole number (half way: the
// smaller), so a block of n samples covers the positions from start − T100 / 2 (excluded) to
// start + (n − 1/2) × T100 (included); halves are kept integer by doubling. No rounding
// anywhere else.
//
// The model knows nothing of windows, jumps or tolerances: a playing block plays every loop
// pass's events whose positions its samples cover, and stops every sounding note at every
// loop start it covers (before that pass's events), in the block where playback stops and in
// the first block after the host jumped (a locate, or the end of a cycle it loops).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace Tandrel::Testing
{

struct ExactEvent
{
    enum Kind : int
    {
        NoteOn = 0,
        NoteOff = 1,
        ControlChange = 2,
    };
    int64_t ticks = 0; // position inside the loop, 0 <= ticks < loop
    Kind kind = NoteOn;
    int32_t key = 0; // pitch or controller number
};

// One emitted event on a test's own timeline of samples (every block's samples counted once,
// in the order they were processed). `stop` marks the note offs that end sounding notes at a
// loop start or a stop, as opposed to the companion's own note offs.
struct Emitted
{
    int64_t sample = 0;
    int kind = 0;
    int32_t key = 0;
    bool stop = false;
};

class ExactModel
{
public:
    // Events in arrival order; equal positions keep that order.
    ExactModel(int64_t loopTicks, std::vector<ExactEvent> events) : loop(loopTicks), byTime(std::move(events))
    {
        std::stable_sort(byTime.begin(), byTime.end(),
                         [](const ExactEvent& a, const ExactEvent& b) { return a.ticks < b.ticks; });
    }

    // One host block of n samples whose first sample is at `start` ticks, each sample
    // advancing `ticksPerSample` ticks; `sample` is the block's first sample on the test's
    // timeline; `jumped`: the host moved elsewhere since the previous block. Appends what the
    // block must emit.
    void block(bool playing, bool jumped, int64_t start, int64_t ticksPerSample, int32_t n, int64_t sample,
               std::vector<Emitted>& out)
    {
        if (!playing)
        {
            if (wasPlaying)
                stopAll(sample, out);
            wasPlaying = false;
            return;
        }
        if (jumped && wasPlaying)
            stopAll(sample, out);
        wasPlaying = true;
        // The first tick the block covers and the first it leaves to the next block.
        const int64_t first = start + floorDiv(-ticksPerSample, 2) + 1;
        const int64_t end = start + floorDiv((2 * n - 1) * ticksPerSample, 2) + 1;
        const auto at = [&](int64_t ticks)
        { return sample + ceilDiv(2 * (ticks - start) - ticksPerSample, 2 * ticksPerSample); };
        for (int64_t pass = floorDiv(first, loop); pass * loop < end; ++pass)
        {
            const int64_t base = pass * loop;
            if (base >= first)
                stopAll(at(base), out);
            // The pass's events from max(first, base) up to end.
            const int64_t from = std::max<int64_t>(first - base, 0);
            auto it = std::lower_bound(byTime.begin(), byTime.end(), from,
                                       [](const ExactEvent& e, int64_t t) { return e.ticks < t; });
            for (; it != byTime.end() && base + it->ticks < end; ++it)
            {
                const ExactEvent& e = *it;
                if (e.kind == ExactEvent::NoteOn)
                {
                    sounding.push_back(e.key);
                }
                else if (e.kind == ExactEvent::NoteOff)
                {
                    const auto match = std::find(sounding.begin(), sounding.end(), e.key);
                    if (match != sounding.end())
                        sounding.erase(match);
                }
                out.push_back({at(base + e.ticks), e.kind, e.key, false});
            }
        }
    }

private:
    static int64_t floorDiv(int64_t a, int64_t b)
    {
        const int64_t q = a / b;
        return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
    }

    static int64_t ceilDiv(int64_t a, int64_t b) { return -floorDiv(-a, b); }

    void stopAll(int64_t sample, std::vector<Emitted>& out)
    {
        for (int32_t pitch : sounding)
            out.push_back({sample, ExactEvent::NoteOff, pitch, true});
        sounding.clear();
    }

    const int64_t loop;
    std::vector<ExactEvent> byTime;
    std::vector<int32_t> sounding;
    bool wasPlaying = false;
};

} // namespace Tandrel::Testing
