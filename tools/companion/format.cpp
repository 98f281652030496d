/*
 * Turns decoded plug-in messages into text for the companion. describe builds one readable line
 * and toJson builds one JSON object, both by visiting the message variant with an Overloaded set
 * of lambdas. The transport block is added through describeTransport or transportJson. Each
 * printf-style piece goes through the local format helper. LiveState keeps the last tempo, play
 * state and transport that update has seen, and statusLine extrapolates bar and beat from them at
 * a given wall-clock time in microseconds.
 */
#include "companion/format.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <cstdio>

namespace Tandrel::Companion
{

namespace
{

// Fills a fixed 256-byte buffer, and snprintf truncates anything longer, so each call's result
// holds at most 255 characters.
template <typename... Args> std::string format(const char* pattern, Args... args)
{
    char text[256];
    std::snprintf(text, sizeof text, pattern, args...);
    return text;
}

// Age of a timestamp in milliseconds; negative ages (clock steps) are shown as they are.
double ageMilliseconds(const TransportInfo& t, int64_t nowMicros)
{
    return static_cast<double>(nowMicros - t.timestamp) / 1000.0;
}

std::string describeTransport(const TransportInfo& t, int64_t nowMicros)
{
    std::string line = format("%.2f BPM %d/%d, song %.3f, bar %.3f", t.tempo, t.timeSigNumerator,
                              t.timeSigDenominator, t.projectTimeMusic, t.barPositionMusic);
    // A zero timestamp is the plug-in's initial transport: the host has not reported one yet.
    if (t.timestamp == 0)
        return line + ", no timestamp";
    return line + format(", age %.1f ms", ageMilliseconds(t, nowMicros));
}

nlohmann::json transportJson(const TransportInfo& t, int64_t nowMicros)
{
    nlohmann::json j = {
        {"tempo", t.tempo},
        {"numerator", t.timeSigNumerator},
        {"denominator", t.timeSigDenominator},
        {"song_position", t.projectTimeMusic},
        {"bar_position", t.barPositionMusic},
        {"timestamp_us", t.timestamp},
    };
    // A missing timestamp gives an explicit null age, so every transport object has the same keys.
    if (t.timestamp != 0)
        j["age_ms"] = ageMilliseconds(t, nowMicros);
    else
        j["age_ms"] = nullptr;
    return j;
}

// Each byte becomes two upper-case hex digits, separated by single spaces with none before the
// first, and an empty body gives an empty string. The cast to uint8_t keeps bytes above 0x7F from
// being sign-extended into eight digits.
std::string hexBytes(const Body& body)
{
    std::string text;
    for (char c : body)
        text += format(text.empty() ? "%02X" : " %02X", static_cast<uint8_t>(c));
    return text;
}

// Merges the call operators of several lambdas into one visitor so that std::visit picks the
// overload matching each alternative. The deduction guide below lets it be built from the lambdas
// alone.
template <class... Ts> struct Overloaded : Ts...
{
    using Ts::operator()...;
};
template <class... Ts> Overloaded(Ts...) -> Overloaded<Ts...>;

} // namespace

std::string keyName(int key)
{
    static const char* const names[] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
    // Out-of-range values print as their number: 12 gives "12" and -1 gives "-1".
    return key >= 0 && key < 12 ? names[key] : std::to_string(key);
}

std::string scaleName(int scale)
{
    return scale == 0 ? "Major" : scale == 1 ? "Minor" : std::to_string(scale);
}

int64_t wallClockMicroseconds()
{
    // Uses the system clock because transport timestamps are compared against it, so a clock step
    // can make ages negative.
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string describe(const Message& message, int64_t now)
{
    const std::string kind(kindName(message));
    // The typed lambdas win over the generic auto one, which prints only the kind name for the
    // remaining alternatives.
    return std::visit(
        Overloaded{
            [&](const GenerateRequest& m)
            {
                return kind + " key " + keyName(m.key) + " (" + std::to_string(m.key) + "), scale " +
                       scaleName(m.scale) + " (" + std::to_string(m.scale) + ")";
            },
            [&](const Tempo& m) { return kind + format(" %.2f BPM", m.bpm); },
            [&](const PlayState& m) {
                return kind + (m.playing ? " playing: " : " stopped: ") + describeTransport(m.transport, now);
            },
            [&](const Chord& m)
            { return kind + format(" root %d, key %d, mask 0x%04X", m.rootNote, m.keyNote, m.mask); },
            [&](const KeyOption& m)
            { return kind + " " + keyName(m.value) + " (" + std::to_string(m.value) + ")"; },
            [&](const ScaleOption& m)
            { return kind + " " + scaleName(m.value) + " (" + std::to_string(m.value) + ")"; },
            [&](const TransportReply& m) { return kind + ": " + describeTransport(m.transport, now); },
            [&](const TransportSnapshot& m) { return kind + ": " + describeTransport(m.transport, now); },
            [&](const PositionJump& m) { return kind + ": " + describeTransport(m.transport, now); },
            [&](const Unknown& m) { return kind + " body: " + hexBytes(m.body); },
            [&](const auto&) { return kind; },
        },
        message);
}

std::string toJson(const Message& message, int64_t now)
{
    nlohmann::json j = {{"kind", std::string(kindName(message))}};
    std::visit(
        Overloaded{
            [&](const GenerateRequest& m)
            {
                j["key"] = m.key;
                j["scale"] = m.scale;
            },
            [&](const Tempo& m) { j["bpm"] = m.bpm; },
            [&](const PlayState& m) { j["playing"] = m.playing; },
            [&](const Chord& m)
            {
                j["root_note"] = m.rootNote;
                j["key_note"] = m.keyNote;
                j["mask"] = m.mask;
            },
            [&](const KeyOption& m) { j["value"] = m.value; },
            [&](const ScaleOption& m) { j["value"] = m.value; },
            [&](const Unknown& m) { j["body"] = hexBytes(m.body); },
            [&](const auto&) {},
        },
        message);
    // The transport block is added after the visit, so every message kind that carries one gets
    // it, whatever its own lambda wrote.
    if (const TransportInfo* t = transportOf(message))
        j["transport"] = transportJson(*t, now);
    j["received_us"] = now;
    return j.dump();
}

void LiveState::update(const Message& message)
{
    if (const auto* tempoMessage = std::get_if<Tempo>(&message))
        tempo = tempoMessage->bpm;
    if (const auto* play = std::get_if<PlayState>(&message))
    {
        playing = play->playing;
        playKnown = true;
    }
    // A play state carries the transport of the block before the change; a stop still leaves
    // the playhead where that block was, a start is corrected by the next jump or reply.
    if (const TransportInfo* t = transportOf(message); t && t->timestamp != 0)
    {
        transport = *t;
        haveTransport = true;
        // The transport's tempo fills in only while no tempo has been seen; a later Tempo message
        // overwrites it.
        if (tempo == 0.0)
            tempo = t->tempo;
    }
}

std::string LiveState::statusLine(int64_t now) const
{
    std::string line = tempo > 0.0 ? format("%.1f BPM", tempo) : std::string("tempo unknown");
    // Zero meter fields are skipped, which also keeps the divisions below from dividing by zero.
    if (haveTransport && transport.timeSigDenominator > 0 && transport.timeSigNumerator > 0)
    {
        double song = transport.projectTimeMusic;
        // While playing, the song position advances by elapsed minutes times BPM: 500000 µs after
        // the block at 120 BPM adds 0.5 / 60 * 120 = 1 quarter note. A timestamp in the future
        // adds nothing.
        if (playing && now > transport.timestamp)
            song += static_cast<double>(now - transport.timestamp) / 60e6 *
                    (tempo > 0.0 ? tempo : transport.tempo);
        // Bars counted from the last known bar start, in the last known meter.
        const double beat = 4.0 / transport.timeSigDenominator;
        const double barLength = transport.timeSigNumerator * beat;
        const double sinceBar = song - transport.barPositionMusic;
        // Using floor keeps inBar within [0, barLength) even when the song position lies before
        // the bar start. In 4/4 (beat 1, bar 4), bar position 8 and song 13.5 give sinceBar 5.5,
        // barsSince 1, barIndex 2 + 1 = 3 and inBar 1.5, shown as "4.2".
        const double barsSince = std::floor(sinceBar / barLength);
        const double barIndex = std::floor(transport.barPositionMusic / barLength) + barsSince;
        const double inBar = sinceBar - barsSince * barLength;
        line += format("  %.0f.%.0f", barIndex + 1, std::floor(inBar / beat) + 1);
    }
    if (!playKnown)
        return line + "  (play state not reported yet)";
    return line + (playing ? "  playing" : "  stopped");
}

} // namespace Tandrel::Companion
