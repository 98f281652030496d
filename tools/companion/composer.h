#pragma once
// The reference companion's small composer: a two-bar 4/4 pattern of bass and melody in a key
// and scale. The same seed, number, key and scale always give the same pattern.
// Pure functions: any thread, no blocking.

#include <cstdint>
#include <string>
#include <vector>

namespace Tandrel::Companion
{

struct PatternNote
{
    double start = 0.0;  // quarter notes from the pattern start
    double length = 0.0; // quarter notes
    int pitch = 0;
    int velocity = 0;
};

struct Pattern
{
    int number = 0; // 1 for the first pattern composed
    int key = 0;    // 0 C ... 11 B
    int scale = 0;  // 0 major, 1 minor
    double length = 8.0;
    std::vector<PatternNote> notes; // sorted by start
    std::string title;              // "Pattern 3 in D minor"
};

// Pitch classes of the scale, counted in semitones from its key (major or natural minor).
const std::vector<int>& scaleSteps(int scale);

// Composes pattern `number` for a seed. Every note lies inside the pattern and ends by its end.
Pattern compose(uint64_t seed, int number, int key, int scale);

} // namespace Tandrel::Companion
