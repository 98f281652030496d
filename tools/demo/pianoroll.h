#pragma once
// Draws a piano roll of a session to a PNG with cairo: beats across, pitch up, with bar lines,
// note names, and vertical markers (loop ends, a jump, the stop).
// Thread: any (one roll per call). Blocks on the file.

#include <string>
#include <vector>

namespace Tandrel::Demo
{

struct RollNote
{
    double start = 0.0; // beats since the session started
    double end = 0.0;
    int pitch = 60;
    double velocity = 0.8; // 0..1
};

struct RollMark
{
    enum Kind
    {
        LoopEnd,
        Jump,
        Stop,
    } kind = LoopEnd;
    double beat = 0.0;
    std::string label;
};

struct RollPicture
{
    std::string title;
    double beats = 32.0;
    int beatsPerBar = 4;
    std::vector<RollNote> notes;
    std::vector<RollMark> marks;
};

// False with the reason in *error when drawing or writing fails.
bool drawPianoRoll(const std::string& path, const RollPicture& picture, std::string* error = nullptr);

} // namespace Tandrel::Demo
