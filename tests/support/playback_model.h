#pragma once
// The note scheduling rules written out plainly, for block-by-block property tests of the
// scheduler and of the plug-in: each block filters the whole store for every loop pass near
// its window, sorts what it took by pass, position and arrival, and walks it. Free of host and
// scheduler types, so that it shares no code with what it checks. It follows the scheduler's
// double arithmetic on purpose (it checks structure: windows, passes, order, bookkeeping);
// where events belong in exact terms is checked against exact_model.h.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <ostream>
#include <tuple>
#include <utility>
#include <vector>

namespace Tandrel::Testing
{

struct ModelEvent
{
    enum Kind : int32_t
    {
        NoteOn = 0,
        NoteOff = 1,
        ControlChange = 2,
    };
    Kind kind = NoteOn;
    double time = 0.0; // quarter notes inside the loop
    int32_t key = 0;   // pitch, or controller number
};

// What the model needs of one block: the host's play state and transport, and its size.
struct ModelBlock
{
    bool playing = false;
    bool transportValid = true; // tempo, time signature, song and bar position all valid
    double tempo = 0.0;
    double sampleRate = 0.0;
    double projectTimeMusic = 0.0;
    int64_t projectTimeSamples = 0;
    int32_t numSamples = 0;
};

// An emitted event: kind, pitch (or controller) and sample offset.
struct ModelOut
{
    ModelEvent::Kind kind;
    int32_t key;
    int32_t offset;
    bool operator==(const ModelOut&) const = default;
};

inline void PrintTo(const ModelOut& o, std::ostream* os)
{
    static const char* names[] = {"on", "off", "cc"};
    *os << names[o.kind] << " " << o.key << "@" << o.offset;
}

class PlaybackModel
{
public:
    static constexpr double kDefaultLoopLength = std::numeric_limits<double>::max();

    double loop = kDefaultLoopLength;
    std::vector<ModelEvent> store;
    bool offRequested = false;

    std::vector<ModelOut> block(const ModelBlock& in)
    {
        std::vector<ModelOut> out;
        const bool started = in.playing && !playing;
        const bool stopped = !in.playing && playing;
        // A jump: the block does not start where the previous one ended (a stopped host
        // stands still). The first block has no previous one.
        const int64_t expected = lastSamples + (playing ? lastSize : 0);
        const bool jumped = in.playing && haveSamples && in.projectTimeSamples != expected;
        playing = in.playing;
        haveSamples = true;
        lastSamples = in.projectTimeSamples;
        lastSize = in.numSamples;
        if (in.transportValid)
            tempo = in.tempo;
        if (started || jumped)
            restart = true;
        const bool requested = std::exchange(offRequested, false);
        // A jump stops the sounding notes like a loop end.
        bool stopAll = stopped || requested || jumped;

        const double sr = in.sampleRate;
        const double bps = tempo * 0.016666666666666666;
        // Window edges lie just under half a sample before the samples they stand for.
        const double slack = (0.5 - 1e-5) * bps / sr;
        bool usable = tempo > 0 && std::isfinite(tempo) && sr > 0 && std::isfinite(sr) && loop > 0 &&
                      std::isfinite(loop) && std::isfinite(in.projectTimeMusic) &&
                      std::isfinite((in.numSamples * bps) / sr) && std::isfinite(slack);
        const bool fresh = restart || resync || !haveWindow;
        // A block that serves a notes-off request stops first, then plays what the store holds.
        const double cur = playing && in.numSamples > 0 && usable
                               ? startOf(in.projectTimeMusic, in.projectTimeSamples, fresh, sr)
                               : in.projectTimeMusic;
        const double end = (in.numSamples * bps) / sr + cur;
        usable = usable && std::isfinite(end);
        const bool schedule = playing && in.numSamples > 0 && usable;
        if (playing && in.numSamples > 0 && !usable)
        {
            stopAll = true;
            resync = true;
        }

        // The window: from where the last one ended, or from this block's start after a
        // jump, a start, an unusable block, or when the host's position left the last end
        // behind (backwards, or by more than two blocks; that is a jump too).
        const double to = end - slack;
        const double span = end - cur;
        const bool moved =
            schedule && !fresh && (windowEnd > to || cur - windowEnd > 2.0 * std::max(span, lastSpan));
        if (stopAll || moved)
            stopSounding(0, out);
        if (!schedule)
            return out;
        const double from = fresh || moved ? cur - slack : windowEnd;
        windowEnd = to;
        lastSpan = span;
        haveWindow = true;
        restart = false;
        resync = false;

        // Every (pass, event) whose position pass * loop + time lies in the window, and every
        // loop end pass * loop in it; then all of it in pass, time and arrival order.
        struct Taken
        {
            double pass;
            int stage; // 0: the loop end at the pass's start, 1: an event of the pass
            double time;
            std::size_t index;
            double position;
        };
        std::vector<Taken> taken;
        const double firstPass = std::floor(from / loop) - 1.0;
        const double lastPass = std::floor(to / loop) + 1.0;
        for (double k = firstPass; k <= lastPass; k += 1.0)
        {
            const double base = k * loop;
            if (from <= base && base < to)
                taken.push_back({k, 0, 0.0, 0, base});
            for (std::size_t i = 0; i < store.size(); ++i)
            {
                const double t = store[i].time;
                const double position = base + t;
                if (t < loop && from <= position && position < to)
                    taken.push_back({k, 1, t, i, position});
            }
        }
        std::sort(taken.begin(), taken.end(),
                  [](const Taken& a, const Taken& b) {
                      return std::tie(a.pass, a.stage, a.time, a.index) <
                             std::tie(b.pass, b.stage, b.time, b.index);
                  });

        const int32_t n = in.numSamples;
        const auto offsetOf = [&](double position)
        {
            // The nearest sample; half way counts as the earlier one.
            const double samples =
                std::floor(((std::max(position - cur, 0.0) * sr) * 60.0) * (1.0 / tempo) + (0.5 - 1e-5));
            if (!(samples > 0))
                return 0;
            return samples >= n ? n - 1 : static_cast<int32_t>(samples);
        };
        // Offsets of a pass stay between the loop ends around it.
        int32_t lowest = 0;
        for (std::size_t j = 0; j < taken.size(); ++j)
        {
            const Taken& k = taken[j];
            if (k.stage == 0)
            {
                lowest = std::max(lowest, offsetOf(k.position));
                stopSounding(lowest, out);
                continue;
            }
            int32_t highest = n - 1;
            for (std::size_t m = j + 1; m < taken.size(); ++m)
                if (taken[m].stage == 0)
                {
                    highest = offsetOf(taken[m].position);
                    break;
                }
            const int32_t offset = std::clamp(offsetOf(k.position), lowest, std::max(lowest, highest));
            const ModelEvent& e = store[k.index];
            if (e.kind == ModelEvent::NoteOn)
            {
                sounding.push_back(e.key);
            }
            else if (e.kind == ModelEvent::NoteOff)
            {
                const auto it = std::find(sounding.begin(), sounding.end(), e.key);
                if (it != sounding.end())
                    sounding.erase(it);
            }
            out.push_back({e.kind, e.key, offset});
        }
        return out;
    }

    const std::vector<int32_t>& soundingNotes() const { return sounding; }

private:
    // The block's start: in continuous playback counted on from the samples since the last
    // anchor (at the old tempo up to a tempo change), unless the host's position strays
    // further than 1/960 quarter note from it; otherwise the host's.
    double startOf(double host, int64_t samples, bool fresh, double sr)
    {
        const auto counted = [&]
        {
            return anchorPosition +
                   (static_cast<double>(samples - anchorSamples) * (anchorTempo * 0.016666666666666666)) /
                       anchorRate;
        };
        if (!fresh)
        {
            if (tempo != anchorTempo || sr != anchorRate)
            {
                anchorPosition = counted();
                anchorSamples = samples;
                anchorTempo = tempo;
                anchorRate = sr;
            }
            const double position = counted();
            if (std::abs(position - host) <= 1.0 / 960.0)
                return position;
        }
        anchorPosition = host;
        anchorSamples = samples;
        anchorTempo = tempo;
        anchorRate = sr;
        return host;
    }

    void stopSounding(int32_t offset, std::vector<ModelOut>& out)
    {
        for (int32_t pitch : sounding)
            out.push_back({ModelEvent::NoteOff, pitch, offset});
        sounding.clear();
    }

    std::vector<int32_t> sounding;
    double windowEnd = 0.0;
    double lastSpan = 0.0;
    double tempo = 0.0;
    double anchorPosition = 0.0;
    int64_t anchorSamples = 0;
    double anchorTempo = 0.0;
    double anchorRate = 0.0;
    int64_t lastSamples = 0;
    int32_t lastSize = 0;
    bool haveSamples = false;
    bool haveWindow = false;
    bool playing = false;
    bool restart = true;
    bool resync = false;
};

} // namespace Tandrel::Testing
