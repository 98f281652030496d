#pragma once
// The demo session's outputs: from what the plug-in emitted in a scripted session, writes the
// MIDI file (at the session's tempo, with markers), the piano roll and a list of every event
// against where it belongs in the companion's loop, and prints the summary.
// Thread: one thread. Blocks on files.

#include "demo/placement.h"
#include "testhost/session.h"

#include <cstdio>
#include <string>
#include <vector>

namespace Tandrel::Demo
{

struct SessionReport
{
    TestHost::SessionScript script;
    TestHost::SessionRecord record;
    Loop loop;             // the companion's loop, read from its MIDI file
    std::string loopTitle; // what the companion called it
    std::string outputDir;
};

// The exact comparison of the record with the loop's placement.
Comparison compareSession(const SessionReport& report);

// Writes output.mid, pianoroll.png and events.txt into report.outputDir and prints the summary to
// `out`. False with the reason in *error when a file cannot be written.
bool writeSessionOutputs(const SessionReport& report, const Comparison& comparison, std::FILE* out,
                         std::string* error);

} // namespace Tandrel::Demo
