#include "companion/composer.h"

#include "companion/format.h"

#include <algorithm>
#include <array>

namespace Tandrel::Companion
{

namespace
{

// A small generator of our own (splitmix64), so that patterns do not depend on how a standard
// library implements its distributions.
class Random
{
public:
    explicit Random(uint64_t seed) : state_(seed) {}

    uint64_t next()
    {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }

    // 0 .. n-1
    int below(int n) { return static_cast<int>(next() % static_cast<uint64_t>(n)); }
    bool chance(int percent) { return below(100) < percent; }

private:
    uint64_t state_;
};

// Chord roots as scale degrees (0-based), four chords of two beats each.
constexpr std::array<std::array<int, 4>, 6> kProgressions = {{
    {0, 4, 5, 3}, // I V vi IV
    {0, 5, 3, 4}, // I vi IV V
    {5, 3, 0, 4}, // vi IV I V
    {0, 3, 4, 0}, // I IV V I
    {0, 2, 3, 4}, // I iii IV V
    {3, 4, 0, 0}, // IV V I I
}};

// The pitch of a scale degree (may exceed the octave) above a base pitch of the key.
int degreePitch(int base, int scale, int degree)
{
    const auto& steps = scaleSteps(scale);
    const int size = static_cast<int>(steps.size());
    const int octave = degree >= 0 ? degree / size : -((size - 1 - degree) / size);
    const int index = degree - octave * size;
    return base + 12 * octave + steps[static_cast<std::size_t>(index)];
}

} // namespace

const std::vector<int>& scaleSteps(int scale)
{
    static const std::vector<int> major = {0, 2, 4, 5, 7, 9, 11};
    static const std::vector<int> minor = {0, 2, 3, 5, 7, 8, 10};
    return scale == 1 ? minor : major;
}

Pattern compose(uint64_t seed, int number, int key, int scale)
{
    key = ((key % 12) + 12) % 12;
    scale = scale == 1 ? 1 : 0;
    Random random(seed * 0x100000001B3ull + static_cast<uint64_t>(number) * 131 +
                  static_cast<uint64_t>(key) * 7 + static_cast<uint64_t>(scale));
    Pattern pattern;
    pattern.number = number;
    pattern.key = key;
    pattern.scale = scale;
    pattern.length = 8.0;
    pattern.title =
        "Pattern " + std::to_string(number) + " in " + keyName(key) + (scale == 1 ? " minor" : " major");

    const auto& progression =
        kProgressions[static_cast<std::size_t>(random.below(int(kProgressions.size())))];
    const int bassBase = 36 + key;   // the key's C2 octave
    const int melodyBase = 60 + key; // the key's C4 octave

    // Bass: each chord root on its first beat, and either held or repeated on the second beat
    // (sometimes up an octave or on the fifth).
    for (int chord = 0; chord < 4; ++chord)
    {
        const int root = degreePitch(bassBase, scale, progression[static_cast<std::size_t>(chord)]);
        const double at = chord * 2.0;
        switch (random.below(3))
        {
        case 0:
            pattern.notes.push_back({at, 1.9, root, 100});
            break;
        case 1:
            pattern.notes.push_back({at, 0.9, root, 100});
            pattern.notes.push_back({at + 1.0, 0.9, root + 12, 84});
            break;
        default:
            pattern.notes.push_back({at, 0.9, root, 100});
            pattern.notes.push_back(
                {at + 1.0, 0.9,
                 degreePitch(bassBase, scale, progression[static_cast<std::size_t>(chord)] + 4), 88});
            break;
        }
    }

    // Melody: a walk over the scale in eighths; strong beats land on a chord tone, and some
    // eighths rest or tie into the next.
    int degree = progression[0] + 7; // an octave above the first chord's root
    for (int step = 0; step < 16;)
    {
        const int chord = step / 4;
        const int chordRoot = progression[static_cast<std::size_t>(chord)] + 7;
        if (step % 2 == 0)
        {
            // Nearest of root, third and fifth of the chord.
            const int tones[] = {chordRoot, chordRoot + 2, chordRoot + 4, chordRoot - 3};
            degree = tones[random.below(4)];
        }
        else
            degree += random.below(5) - 2;
        degree = std::clamp(degree, 5, 15);
        if (step > 0 && random.chance(18))
        {
            ++step; // a rest
            continue;
        }
        const int span = (step % 2 == 0 && step < 15 && random.chance(35)) ? 2 : 1;
        const int velocity = (step % 4 == 0 ? 96 : 80) + random.below(12);
        pattern.notes.push_back(
            {step * 0.5, span * 0.5 - 0.05, degreePitch(melodyBase - 12, scale, degree), velocity});
        step += span;
    }

    std::stable_sort(pattern.notes.begin(), pattern.notes.end(),
                     [](const PatternNote& a, const PatternNote& b) { return a.start < b.start; });
    return pattern;
}

} // namespace Tandrel::Companion
