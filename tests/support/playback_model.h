#pragma once
// The note scheduling rules written out plainly, for property tests of the scheduler and of the
// plug-in: each block filters the whole store, sorts what it took by pass, position and
// arrival, and walks it. Free of host and scheduler types, so that it shares no code with
// what it checks.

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
        playing = in.playing;
        if (in.transportValid)
            tempo = in.tempo;
        if (started && in.transportValid)
        {
            position = in.projectTimeMusic;
            resync = false;
        }
        const bool requested = std::exchange(offRequested, false);
        bool stopAll = stopped || requested;

        const double sr = in.sampleRate;
        const double bps = tempo * 0.016666666666666666;
        const double cur = std::fmod(in.projectTimeMusic, loop);
        const double endRaw = (in.numSamples * bps) / sr + cur;
        const bool usable = tempo > 0 && std::isfinite(tempo) && sr > 0 && std::isfinite(sr) && loop > 0 &&
                            std::isfinite(loop) && std::isfinite(in.projectTimeMusic) &&
                            std::isfinite(endRaw);
        const bool schedule = playing && !requested && in.numSamples > 0 && usable;
        if (playing && !requested && in.numSamples > 0 && !usable)
        {
            stopAll = true;
            resync = true;
        }
        if (stopAll)
            stopSounding(0, out);
        if (!schedule)
            return out;

        const double prev = resync ? cur : std::fmod(position, loop);
        const double endWrapped = std::fmod(endRaw, loop);
        const bool crosses = endRaw >= loop;
        struct Taken
        {
            int pass;
            double time;
            std::size_t index;
            double distance;
        };
        std::vector<Taken> taken;
        for (std::size_t i = 0; i < store.size(); ++i)
        {
            const double t = store[i].time;
            if (!crosses && prev <= t && t < endRaw)
                taken.push_back({0, t, i, t - cur});
            else if (crosses && prev <= t && t < loop)
                taken.push_back({0, t, i, t - cur});
            else if (crosses && 0 <= t && t < endWrapped)
                taken.push_back({1, t, i, t - cur + loop});
        }
        std::sort(taken.begin(), taken.end(),
                  [](const Taken& a, const Taken& b)
                  { return std::tie(a.pass, a.time, a.index) < std::tie(b.pass, b.time, b.index); });

        const int32_t n = in.numSamples;
        const auto inBlock = [n](double samples)
        {
            if (!(samples > 0))
                return 0;
            return samples >= n ? n - 1 : static_cast<int32_t>(samples);
        };
        const int32_t loopEnd = crosses ? inBlock(((loop - cur) * sr) / bps) : n - 1;
        bool loopEndDone = false;
        for (const Taken& k : taken)
        {
            if (crosses && k.pass == 1 && !loopEndDone)
            {
                stopSounding(loopEnd, out);
                loopEndDone = true;
            }
            int32_t offset = inBlock(((std::max(k.distance, 0.0) * sr) * 60.0) * (1.0 / tempo));
            if (crosses)
                offset = k.pass == 0 ? std::min(offset, loopEnd) : std::max(offset, loopEnd);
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
        if (crosses && !loopEndDone)
            stopSounding(loopEnd, out);
        position = endWrapped;
        resync = false;
        return out;
    }

    const std::vector<int32_t>& soundingNotes() const { return sounding; }

private:
    void stopSounding(int32_t offset, std::vector<ModelOut>& out)
    {
        for (int32_t pitch : sounding)
            out.push_back({ModelEvent::NoteOff, pitch, offset});
        sounding.clear();
    }

    std::vector<int32_t> sounding;
    double position = 0.0;
    double tempo = 0.0;
    bool playing = false;
    bool resync = false;
};

} // namespace Tandrel::Testing
