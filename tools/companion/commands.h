#pragma once
// The commands of tandrel-companion (monitor, play, generate, send) and the pieces of them that
// tests use directly. Everything here runs on the program's main thread.

#include "companion/composer.h"
#include "companion/messages.h"
#include "companion/smf.h"

#include <stdexcept>
#include <string>
#include <vector>

namespace Tandrel::Companion
{

// Exit statuses.
inline constexpr int kExitOk = 0;
inline constexpr int kExitError = 1;
inline constexpr int kExitUsage = 2;

// Wrong arguments of a command (exit status 2).
class UsageError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// What `send` waits for after sending.
enum class SendReply
{
    Confirmation, // a transport snapshot, which proves the message was taken in; not printed
    Snapshot,     // the answer to "query": printed
    Reply,        // the answer to "request" (sent by the host's next processing block): printed
};

// The body that `send KIND ARGS...` sends. Throws UsageError. Does not block.
Body parseSendArguments(const std::vector<std::string>& words, SendReply& reply);

// The loop upload of `play`: the loop length, every note and control change before the loop
// end as a timed event (in file order), and last a title that says the upload is complete:
// "<file name>: <events> events, loop <beats> beats". skipped counts events dropped because
// they lie at or after the loop end (note offs exactly at the end are dropped silently: the
// plug-in stops every note there anyway). Does not block.
std::vector<Body> loopUpload(const MidiFile& file, double loopLength, const std::string& fileName, int& sent,
                             int& skipped, std::string& title);

// The upload of a composed pattern: Clear, the loop length, its notes, its title.
std::vector<Body> patternUpload(const Pattern& pattern);

// Parses the command line and runs the command; returns the exit status. Blocks until the
// command ends (monitor, play and generate run until interrupted).
int runCommandLine(int argc, char** argv);

} // namespace Tandrel::Companion
