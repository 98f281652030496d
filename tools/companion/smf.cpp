/*
 * Parses a Standard MIDI File held in memory into notes and control changes placed in quarter
 * notes. parseMidiFile checks the header and walks the chunks. Each MTrk chunk gets a Reader
 * bounded to that chunk, and readTrack appends the kept events and tempo changes and updates the
 * shared earliest time signature. Afterwards the events are merged and sorted, and the tempo map
 * is sorted and given an entry at tick 0, which secondsAt relies on. Failures are thrown as
 * SmfError with a byte offset, and readMidiFile prefixes the path.
 */
#include "companion/smf.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace Tandrel::Companion
{

namespace
{

std::string hexByte(uint8_t value)
{
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", value);
    return text;
}

// Reads one track chunk's bytes; every read past its end is an error at the offset reached.
class Reader
{
public:
    // bytes is the whole file, so error offsets are file offsets, while begin and end bound the
    // chunk being read.
    Reader(std::span<const uint8_t> bytes, std::size_t begin, std::size_t end)
        : bytes_(bytes), pos_(begin), end_(end)
    {
    }

    bool atEnd() const { return pos_ >= end_; }
    std::size_t position() const { return pos_; }

    uint8_t peek() const
    {
        need(1);
        return bytes_[pos_];
    }

    uint8_t byte()
    {
        need(1);
        return bytes_[pos_++];
    }

    // A data byte of a channel message: high bit clear.
    uint8_t dataByte()
    {
        const uint8_t value = peek();
        if (value & 0x80)
            throw SmfError("data byte expected, found " + hexByte(value), pos_);
        return bytes_[pos_++];
    }

    // A variable-length quantity: at most four bytes of seven bits, high bit set on all but the last.
    uint32_t variableLength()
    {
        const std::size_t start = pos_;
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i)
        {
            const uint8_t b = byte();
            // Seven bits per byte, most significant group first: 0x81 0x00 gives 128 and 0x7F
            // gives 127, so results fit in 28 bits.
            value = (value << 7) | (b & 0x7F);
            if (!(b & 0x80))
                return value;
        }
        throw SmfError("variable-length number longer than four bytes", start);
    }

    std::span<const uint8_t> take(uint32_t count)
    {
        need(count);
        const auto data = bytes_.subspan(pos_, count);
        pos_ += count;
        return data;
    }

private:
    void need(std::size_t count) const
    {
        // Written as a subtraction so a large count cannot overflow. Every advance of pos_ passes
        // through need, so pos_ never exceeds end_ and the subtraction cannot wrap.
        if (end_ - pos_ < count)
            throw SmfError("event runs past the end of its track", pos_);
    }

    std::span<const uint8_t> bytes_;
    std::size_t pos_;
    std::size_t end_;
};

uint32_t bigEndian(std::span<const uint8_t> bytes, std::size_t at, int width)
{
    uint32_t value = 0;
    for (int i = 0; i < width; ++i)
        value = (value << 8) | bytes[at + static_cast<std::size_t>(i)];
    return value;
}

struct TimeSignatureAt
{
    int64_t tick = -1; // -1: none seen yet
    int numerator = 4;
    int denominator = 4;
};

void readTrack(Reader& in, std::vector<MidiEvent>& events, std::vector<TempoChange>& tempos,
               TimeSignatureAt& signature)
{
    int64_t tick = 0;
    // Zero means no running status. It lasts for one track only, since each track gets its own
    // call.
    uint8_t running = 0;
    while (!in.atEnd())
    {
        tick += in.variableLength();
        const std::size_t eventStart = in.position();
        uint8_t status = in.peek();
        // A status byte is consumed. A data byte is left in place for the message reads and reuses
        // the previous channel status.
        if (status & 0x80)
            in.byte();
        else if (running == 0)
            throw SmfError("data byte " + hexByte(status) + " without a running status", eventStart);
        else
            status = running;

        if (status < 0xF0)
        {
            running = status;
            const uint8_t kind = status & 0xF0;
            const uint8_t data1 = in.dataByte();
            // Program change and channel pressure carry one data byte; the other channel messages
            // carry two.
            const uint8_t data2 = (kind == 0xC0 || kind == 0xD0) ? 0 : in.dataByte();
            MidiEvent event{tick, 0.0, status, data1, data2};
            // A note on with velocity 0 becomes a note off on the same channel, so consumers check
            // only 0x8n for note ends.
            if (kind == 0x90 && data2 == 0)
                event.status = static_cast<uint8_t>(0x80 | (status & 0x0F));
            // Other channel messages are still read, so the reader stays in step, but they are
            // dropped.
            if (kind == 0x80 || kind == 0x90 || kind == 0xB0)
                events.push_back(event);
        }
        else if (status == 0xFF)
        {
            // Meta and system-exclusive events cancel the running status.
            running = 0;
            // The type is read as a data byte, so a type above 0x7F is refused. The data is taken
            // before the type is looked at, so a length running past the chunk fails for every
            // meta type.
            const uint8_t type = in.dataByte();
            const uint32_t length = in.variableLength();
            const std::size_t dataStart = in.position();
            const auto data = in.take(length);
            if (type == 0x2F)
                return; // end of track: whatever follows is not part of it
            if (type == 0x51 && length >= 3)
            {
                // Three big-endian bytes of microseconds per quarter note. Bytes beyond three are
                // ignored, and shorter tempo events are skipped.
                const uint32_t micros = bigEndian(data, 0, 3);
                if (micros == 0)
                    throw SmfError("tempo of 0 microseconds per quarter note", dataStart);
                tempos.push_back({tick, micros});
            }
            // Only the earliest time signature across all tracks is kept; one at an equal tick in
            // a later track does not replace it. The denominator is 2 to the power of the second
            // byte, so the largest accepted is 1 << 6 = 64.
            if (type == 0x58 && length >= 2 && (signature.tick < 0 || tick < signature.tick))
            {
                if (data[0] == 0 || data[1] > 6)
                    throw SmfError("invalid time signature", dataStart);
                signature = {tick, data[0], 1 << data[1]};
            }
        }
        else if (status == 0xF0 || status == 0xF7)
        {
            running = 0;
            in.take(in.variableLength());
        }
        else
            throw SmfError("unknown event " + hexByte(status), eventStart);
    }
}

} // namespace

double MidiFile::defaultLoopLength() const
{
    const double bar = barLength();
    double last = 0.0;
    for (const MidiEvent& e : events)
        last = std::max(last, e.position);
    // In 4/4 (bar 4), a last event at 7.5 gives ceil(1.875) = 2 bars, so the loop is 8, and no
    // events give one bar. A note on at exactly 8.0 then raises it to 12. Since loop is never
    // below the last position, only events exactly on it can match, so at most one bar is added.
    double loop = std::max(1.0, std::ceil(last / bar)) * bar;
    // A note on or control change exactly on the rounded end would never play: one bar more.
    for (const MidiEvent& e : events)
        if ((e.status & 0xF0) != 0x80 && e.position >= loop)
            loop += bar;
    return loop;
}

double MidiFile::secondsAt(int64_t tick) const
{
    double seconds = 0.0;
    // Each tempo applies from its tick up to the next change or the target tick, whichever comes
    // first. At division 480 and 500000 µs, tick 960 gives 960 * 0.5 / 480 = 1 s. Two changes at
    // one tick give the first a zero span, so the later one wins, and a tick of 0 or less gives 0.
    for (std::size_t i = 0; i < tempos.size(); ++i)
    {
        const int64_t from = tempos[i].tick;
        if (from >= tick)
            break;
        const int64_t to = i + 1 < tempos.size() ? std::min(tempos[i + 1].tick, tick) : tick;
        seconds += static_cast<double>(to - from) * tempos[i].microsecondsPerQuarter / 1e6 / division;
    }
    return seconds;
}

MidiFile parseMidiFile(std::span<const uint8_t> bytes)
{
    static constexpr uint8_t header[] = {'M', 'T', 'h', 'd'};
    if (bytes.size() < 4 || !std::equal(std::begin(header), std::end(header), bytes.begin()))
        throw SmfError("not a Standard MIDI File (no MThd header)", 0);
    if (bytes.size() < 14)
        throw SmfError("file ends inside its header", bytes.size());
    const uint32_t headerLength = bigEndian(bytes, 4, 4);
    if (headerLength < 6)
        throw SmfError("header chunk of " + std::to_string(headerLength) + " bytes (6 expected)", 4);
    // bytes.size() is at least 14 here, so the subtraction cannot wrap.
    if (headerLength > bytes.size() - 8)
        throw SmfError("header chunk announces " + std::to_string(headerLength) + " bytes but the file ends",
                       4);

    MidiFile file;
    file.format = static_cast<int>(bigEndian(bytes, 8, 2));
    file.trackCount = static_cast<int>(bigEndian(bytes, 10, 2));
    const uint32_t division = bigEndian(bytes, 12, 2);
    if (file.format > 1)
        throw SmfError("format " + std::to_string(file.format) + " is not supported (only 0 and 1)", 8);
    if (division & 0x8000)
        throw SmfError("SMPTE time division is not supported (only ticks per quarter note)", 12);
    if (division == 0)
        throw SmfError("time division of 0 ticks per quarter note", 12);
    file.division = static_cast<int>(division);

    std::vector<TempoChange> tempos;
    TimeSignatureAt signature;
    std::size_t pos = 8 + headerLength;
    // track counts only MTrk chunks, so chunks of other types do not use up the header's track
    // count, and bytes after the last track are never read.
    for (int track = 0; track < file.trackCount;)
    {
        // pos never passes the file size, because each chunk length is checked against the bytes
        // left before pos moves past it.
        if (bytes.size() - pos < 8)
            throw SmfError("file ends after " + std::to_string(track) + " of " +
                               std::to_string(file.trackCount) + " tracks",
                           pos);
        const uint32_t length = bigEndian(bytes, pos + 4, 4);
        const std::string id(bytes.begin() + long(pos), bytes.begin() + long(pos) + 4);
        if (length > bytes.size() - pos - 8)
            throw SmfError("chunk \"" + id + "\" announces " + std::to_string(length) + " bytes but only " +
                               std::to_string(bytes.size() - pos - 8) + " remain (truncated)",
                           pos);
        // Chunks of other types are allowed and skipped.
        if (id == "MTrk")
        {
            Reader in(bytes, pos + 8, pos + 8 + length);
            std::vector<MidiEvent> events;
            readTrack(in, events, tempos, signature);
            file.events.insert(file.events.end(), events.begin(), events.end());
            ++track;
        }
        pos += 8 + length;
    }

    for (MidiEvent& e : file.events)
        e.position = static_cast<double>(e.tick) / file.division;
    // Stable sorting keeps track order and in-track order within a tick.
    std::stable_sort(file.events.begin(), file.events.end(),
                     [](const MidiEvent& a, const MidiEvent& b)
                     {
                         const bool aOff = (a.status & 0xF0) == 0x80;
                         const bool bOff = (b.status & 0xF0) == 0x80;
                         return a.tick != b.tick ? a.tick < b.tick : aOff && !bOff;
                     });
    std::stable_sort(tempos.begin(), tempos.end(),
                     [](const TempoChange& a, const TempoChange& b) { return a.tick < b.tick; });
    // A default TempoChange (500000 µs, 120 BPM) covers the time before the first tempo event.
    if (tempos.empty() || tempos.front().tick > 0)
        tempos.insert(tempos.begin(), TempoChange{});
    file.tempos = std::move(tempos);
    file.numerator = signature.numerator;
    file.denominator = signature.denominator;
    return file;
}

MidiFile readMidiFile(const std::string& path)
{
    // The path is UTF-8 (on Windows too, where the narrow file functions would take the ANSI
    // code page).
    std::ifstream in(std::filesystem::path(std::u8string(path.begin(), path.end())), std::ios::binary);
    if (!in)
        throw std::runtime_error(path + ": cannot open the file");
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        throw std::runtime_error(path + ": cannot read the file");
    try
    {
        return parseMidiFile(bytes);
    }
    catch (const SmfError& e)
    {
        // The SmfError text already ends with "at byte N", so the result reads "path: problem at
        // byte N".
        throw std::runtime_error(path + ": " + e.what());
    }
}

} // namespace Tandrel::Companion
