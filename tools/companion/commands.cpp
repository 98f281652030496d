/*
 * Implements a command-line companion that connects to a plug-in on 127.0.0.1. runCommandLine
 * parses options with CLI11, installs the stop handlers and dispatches to monitor, play, generate
 * or send. The long-running commands fill a Session with callbacks for runSession, which connects,
 * reconnects after a lost connection, calls idle between receives and calls stopping on a stop
 * request; a Printer prints each received message and a terminal status line. send turns its words
 * into one encoded body with parseSendArguments and waits for proof the plug-in took it in;
 * --stdin does this per line over one connection. stopRequested is the state every wait loop
 * polls.
 */
#include "companion/commands.h"

#include "companion/connection.h"
#include "companion/format.h"
#include "factory/version.h"

#include <CLI/CLI.hpp>

#if defined(_WIN32)
#include <condition_variable>
#include <deque>
#include <io.h>
#include <mutex>
#include <windows.h>
#else
#include <poll.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <functional>
#include <iostream>
#include <optional>
#include <set>
#include <thread>

namespace Tandrel::Companion
{

namespace
{

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Set by the signal or console handlers and polled by every wait loop, and by connecting through
// ConnectOptions::cancel; it is atomic because the handler and the main code touch it without a
// lock.
std::atomic<bool> stopRequested{false};

// C linkage so it can serve as a sigaction handler; it only stores the flag.
extern "C" void onStopSignal(int)
{
    stopRequested.store(true);
}

#if defined(_WIN32)

// Ctrl-C, Ctrl-Break and closing the console ask to stop, as SIGINT and SIGTERM do elsewhere: the
// command still sends Clear and says goodbye. The handler runs on a thread of its own.
BOOL WINAPI onConsoleControl(DWORD event)
{
    switch (event)
    {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
        stopRequested.store(true);
        // TRUE marks the event as handled, so the default handler, which ends the process, does
        // not run; other events return FALSE and go on to it.
        return TRUE;
    default:
        return FALSE;
    }
}

// A console shows UTF-8 text and the status line's escape sequences once asked to.
void prepareConsole(DWORD which)
{
    HANDLE handle = GetStdHandle(which);
    DWORD mode = 0;
    // GetConsoleMode fails on redirected handles, so files and pipes keep their mode.
    if (handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode))
        SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}

void installSignalHandlers()
{
    // The status line goes to standard output and the waiting line to standard error, so both
    // handles get escape-sequence processing.
    SetConsoleCtrlHandler(onConsoleControl, TRUE);
    SetConsoleOutputCP(CP_UTF8);
    prepareConsole(STD_OUTPUT_HANDLE);
    prepareConsole(STD_ERROR_HANDLE);
}

bool isTerminal(FILE* stream)
{
    // Decides whether the status line and the waiting line are drawn in place with escape
    // sequences; redirected output gets plain lines instead.
    return _isatty(_fileno(stream)) != 0;
}

#else

bool isTerminal(FILE* stream)
{
    return ::isatty(fileno(stream)) != 0;
}

void installSignalHandlers()
{
    struct sigaction action
    {
    };
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0; // no SA_RESTART: a blocking wait returns and sees the request
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

#endif

void say(const std::string& line)
{
    // Every diagnostic goes to standard error with the program's prefix, which leaves standard
    // output to the plug-in's messages, text or JSON.
    std::cerr << "tandrel-companion: " << line << std::endl;
}

std::string formatNumber(double value)
{
    char text[64];
    // %g drops trailing zeros, e.g. 4.0 prints as 4 and 0.5 as 0.5.
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// --- send arguments --------------------------------------------------------------------------

int parseInt(const std::string& word, const char* what, int low, int high)
{
    int value = 0;
    // from_chars rejects leading spaces and a plus sign, and the end check rejects trailing text,
    // so "12x" and "+5" fail; out-of-range values fail either in from_chars or on the bounds, e.g.
    // "128" for the pitch with bounds 0 to 127.
    const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
    if (error != std::errc() || end != word.data() + word.size() || value < low || value > high)
        throw UsageError(std::string(what) + " must be a whole number from " + std::to_string(low) + " to " +
                         std::to_string(high) + ", not \"" + word + "\"");
    return value;
}

double parseDouble(const std::string& word, const char* what)
{
    char* end = nullptr;
    // errno is cleared first, so a range error comes from this strtod call only.
    errno = 0;
    const double value = std::strtod(word.c_str(), &end);
    // An empty word, trailing text, a range error, NaN or infinity all throw, e.g. "1.5" passes
    // while "1.5q" and "inf" fail.
    if (word.empty() || *end != '\0' || errno != 0 || !std::isfinite(value))
        throw UsageError(std::string(what) + " must be a number, not \"" + word + "\"");
    return value;
}

bool parseSwitch(const std::string& word)
{
    // Case-sensitive: only on, true and 1, or off, false and 0, are accepted.
    if (word == "on" || word == "true" || word == "1")
        return true;
    if (word == "off" || word == "false" || word == "0")
        return false;
    throw UsageError("expected on or off, not \"" + word + "\"");
}

// A loop position in quarter notes, or "now" (play at once).
double parseTime(const std::vector<std::string>& words, std::size_t index)
{
    // A missing TIME word means now too, so the optional argument can be left out; both give
    // kPlayNow.
    if (index >= words.size() || words[index] == "now")
        return kPlayNow;
    const double time = parseDouble(words[index], "the time");
    if (time < 0.0)
        throw UsageError("the time must be 0 or more quarter notes, or \"now\"");
    return time;
}

int parseKey(const std::string& word)
{
    // The twelve names from keyName are tried first, so a name returned by keyName(k) gives k; any
    // other word must be a number from -128 to 255 and is passed on unchanged.
    for (int key = 0; key < 12; ++key)
        if (word == keyName(key))
            return key;
    return parseInt(word, "the key", -128, 255);
}

int parseScale(const std::string& word)
{
    // Both spellings are accepted; any other word goes through the same number check as keys.
    if (word == "major" || word == "Major")
        return 0;
    if (word == "minor" || word == "Minor")
        return 1;
    return parseInt(word, "the scale", -128, 255);
}

int parseStatus(const std::string& word)
{
    if (word == "idle")
        return 0;
    if (word == "generating")
        return 1;
    if (word == "generated")
        return 2;
    return parseInt(word, "the status", -128, 255);
}

void expectCount(const std::vector<std::string>& words, std::size_t low, std::size_t high, const char* usage)
{
    // Counts the words after the kind word, e.g. {note, 60} has 1 argument and fails the 2 to 3
    // required for note; words is never empty here because parseSendArguments checks that first.
    const std::size_t args = words.size() - 1;
    if (args < low || args > high)
        throw UsageError(std::string("usage: send ") + usage);
}

// --- output ----------------------------------------------------------------------------------

// Prints what the plug-in sends on standard output, and the status line on a terminal.
class Printer
{
public:
    // The status line is drawn only for text output on a terminal, so JSON output keeps every
    // stdout line a whole JSON object.
    Printer(bool json, bool quiet) : json_(json), quiet_(quiet), terminal_(!json && isTerminal(stdout)) {}

    void message(const Message& message)
    {
        // The live state is updated before the quiet check, so it follows every message whether or
        // not anything is printed.
        live_.update(message);
        if (quiet_)
            return;
        // Erases the status line first so the message starts on a clean line; tick draws the line
        // again later.
        clearStatus();
        const int64_t now = wallClockMicroseconds();
        std::cout << (json_ ? toJson(message, now) : describe(message, now)) << std::endl;
    }

    // Redraws the status line (terminals only), at most every 100 ms.
    void tick()
    {
        if (!terminal_ || quiet_)
            return;
        const auto now = Clock::now();
        // lastDraw_ starts at the clock's epoch, so the first call draws at once.
        if (now - lastDraw_ < 100ms)
            return;
        lastDraw_ = now;
        // A carriage return moves to the start of the line and ESC [K erases to its end, so each
        // draw overwrites the previous one in place.
        std::cout << "\r\033[K" << live_.statusLine(wallClockMicroseconds()) << std::flush;
        statusShown_ = true;
    }

    void clearStatus()
    {
        if (statusShown_)
            std::cout << "\r\033[K" << std::flush;
        statusShown_ = false;
    }

private:
    bool json_;
    bool quiet_;
    bool terminal_;
    // True while a status line is on screen, so clearStatus writes only when there is something to
    // erase.
    bool statusShown_ = false;
    Clock::time_point lastDraw_{};
    LiveState live_;
};

// --- connection life -------------------------------------------------------------------------

struct Common
{
    int port = kDefaultPort;
    double waitSeconds = -1.0; // negative: keep trying
};

enum class ConnectOutcome
{
    Connected,
    Failed,
    Stopped,
};

// Connects as the common options say, with the visible waiting line.
ConnectOutcome connectPlugin(const Common& common, std::unique_ptr<Connection>& connection)
{
    const std::string address = "127.0.0.1:" + std::to_string(common.port);
    const bool terminal = isTerminal(stderr);
    bool lineOpen = false;
    ConnectOptions options;
    options.port = common.port;
    // Only a non-negative waitSeconds sets options.wait, e.g. 2.5 becomes 2500 ms and 0 becomes 0
    // ms; a negative value leaves the default.
    if (common.waitSeconds >= 0.0)
        options.wait = std::chrono::milliseconds(static_cast<int64_t>(common.waitSeconds * 1000.0));
    // Lets a stop request end the retries, which then counts as Stopped instead of Failed.
    options.cancel = &stopRequested;
    options.onAttempt = [&](int attempt)
    {
        // The first attempt is silent: the plug-in is usually there.
        if (attempt < 2 || options.wait == std::chrono::milliseconds(0))
            return;
        // On a terminal the line is rewritten at every attempt; elsewhere only attempt 2 and every
        // 20th attempt (20, 40, ...) print, so a log does not fill up.
        const std::string text =
            "waiting for the plug-in on " + address + " (attempt " + std::to_string(attempt) + ")";
        if (terminal)
        {
            std::cerr << "\r\033[K" << text << std::flush;
            lineOpen = true;
        }
        else if (attempt == 2 || attempt % 20 == 0)
            std::cerr << text << std::endl;
    };
    std::string error;
    connection = Connection::connect(options, &error);
    // Ends the open waiting line so the next message starts on a line of its own.
    if (lineOpen)
        std::cerr << std::endl;
    if (connection)
    {
        say("connected to the plug-in on " + address);
        return ConnectOutcome::Connected;
    }
    // Checked before the error message, so an interrupted wait ends quietly with exit 0.
    if (stopRequested)
        return ConnectOutcome::Stopped;
    say("no plug-in on " + address + " (" + error + ")");
    return ConnectOutcome::Failed;
}

// What a long-running command does on its connection.
struct Session
{
    // After each (re)connection: send the state. False ends the command with an error.
    std::function<bool(Connection&)> connected;
    // Each message from the plug-in (after it was printed).
    std::function<void(Connection&, const Message&)> message;
    // Called between messages; returns how long the command may wait for the next message, or
    // nothing when it is done (exit 0).
    std::function<std::optional<std::chrono::milliseconds>(Connection&)> idle;
    // On Ctrl-C while connected, before the connection closes.
    std::function<void(Connection&)> stopping;
};

// Runs a Session until it ends. Each receive waits at most 100 ms, so stopRequested and idle are
// checked at least that often. A closed connection leaves the inner loop and leads to a reconnect,
// after which connected is called again. The function returns only on a failed or stopped
// connection attempt, on a stop request, when idle returns nothing, or when connected fails on a
// connection that is still open.
int runSession(const Common& common, Printer& printer, const Session& session)
{
    std::unique_ptr<Connection> connection;
    for (bool first = true;; first = false)
    {
        if (!first)
            say("the connection to the plug-in was lost; reconnecting");
        if (const ConnectOutcome outcome = connectPlugin(common, connection);
            outcome != ConnectOutcome::Connected)
            return outcome == ConnectOutcome::Stopped ? kExitOk : kExitError;
        if (session.connected && !session.connected(*connection))
        {
            // A false from connected on an open connection is a real failure; if the connection
            // dropped meanwhile, this counts as a loss like any other and is retried.
            if (connection->isOpen())
                return kExitError;
            continue; // lost while sending: reconnect
        }
        for (;;)
        {
            // Checked at the top of each pass, so a stop request takes effect within one wait.
            if (stopRequested)
            {
                printer.clearStatus();
                if (session.stopping)
                    session.stopping(*connection);
                connection->close();
                return kExitOk;
            }
            std::chrono::milliseconds wait = 100ms;
            if (session.idle)
            {
                const auto next = session.idle(*connection);
                if (!next)
                {
                    printer.clearStatus();
                    return kExitOk;
                }
                // idle can only shorten the wait, e.g. to 30 ms until the next due MIDI event,
                // never lengthen it beyond 100 ms.
                wait = std::min(wait, *next);
            }
            printer.tick();
            const Received received = connection->receive(wait);
            // Closed goes to a reconnect; a timeout or any other status just starts the next pass.
            if (received.status == Received::Closed)
                break;
            if (received.status == Received::Message)
            {
                printer.message(received.message);
                if (session.message)
                    session.message(*connection, received.message);
            }
        }
        // Erases the status line before the reconnect message is printed.
        printer.clearStatus();
    }
}

// --- commands --------------------------------------------------------------------------------

int runMonitor(const Common& common, bool json)
{
    Printer printer(json, false);
    // The plug-in reports changes only; a snapshot on connecting shows where the host stands.
    Session session;
    // The query's snapshot comes back as an ordinary message and is printed like any other.
    session.connected = [](Connection& connection) { return connection.send(encodeTransportQuery()); };
    return runSession(common, printer, session);
}

std::string baseName(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    // Splits on '/' only, e.g. "a/b/loop.mid" gives "loop.mid".
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

int runPlayLoop(const Common& common, const MidiFile& file, const std::string& path, double loopLength,
                bool json, bool quiet)
{
    int sent = 0;
    int skipped = 0;
    std::string title;
    // Built once and sent again unchanged after every reconnect.
    const std::vector<Body> upload = loopUpload(file, loopLength, baseName(path), sent, skipped, title);
    if (skipped > 0)
        say(std::to_string(skipped) + " events at or after the loop end (" + formatNumber(loopLength) +
            " quarter notes) are left out");
    Printer printer(json, quiet);
    Session session;
    session.connected = [&](Connection& connection)
    {
        // Fails only when the send fails; runSession then reconnects if the connection closed.
        if (!connection.send(upload))
            return false;
        say("sent the loop: " + std::to_string(sent) + " events, " + formatNumber(loopLength) +
            " quarter notes, title \"" + title + "\"");
        return true;
    };
    session.stopping = [](Connection& connection)
    {
        // Clears the plug-in's loop so it stops playing once the companion leaves.
        connection.send(encodeClear());
        say("stopped: sent Clear");
    };
    return runSession(common, printer, session);
}

int runPlayNow(const Common& common, const MidiFile& file, bool json, bool quiet)
{
    Printer printer(json, quiet);
    std::size_t next = 0;
    Clock::time_point start{};
    // Keyed by channel, the low nibble of the status, and pitch; a note on inserts and a note off
    // erases, so a pitch held twice on one channel is one entry.
    std::set<std::pair<int, int>> sounding; // (channel status, pitch)
    auto notesOff = [&](Connection& connection)
    {
        std::vector<Body> offs;
        for (const auto& [channel, pitch] : sounding)
            offs.push_back(
                encodeEvent(kPlayNow, static_cast<uint8_t>(0x80 | channel), static_cast<uint8_t>(pitch), 0));
        sounding.clear();
        if (!offs.empty())
            connection.send(offs);
    };
    Session session;
    session.connected = [&](Connection& connection)
    {
        // start is still the epoch only before the first connection. On later connections the
        // clock keeps counting from the first start, so events that fell due while disconnected go
        // out together in the next idle call.
        if (start == Clock::time_point{})
        {
            start = Clock::now();
            say("playing " + std::to_string(file.events.size()) + " events now, " +
                formatNumber(file.secondsAt(file.events.empty() ? 0 : file.events.back().tick)) + " s");
        }
        else
            notesOff(connection); // notes started before the connection broke
        // False only when the connection is already gone, so runSession reconnects instead of
        // ending.
        return connection.isOpen();
    };
    session.idle = [&](Connection& connection) -> std::optional<std::chrono::milliseconds>
    {
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        std::vector<Body> due;
        // Stops at the first event still in the future, which requires file.events to be in tick
        // order; e.g. at 1.2 s elapsed, events at 1.0 s and 1.2 s go out and one at 1.25 s waits.
        for (; next < file.events.size() && file.secondsAt(file.events[next].tick) <= elapsed; ++next)
        {
            const MidiEvent& e = file.events[next];
            const std::pair<int, int> note{e.status & 0x0F, e.data1};
            if ((e.status & 0xF0) == 0x90)
                sounding.insert(note);
            else if ((e.status & 0xF0) == 0x80)
                sounding.erase(note);
            due.push_back(encodeEvent(kPlayNow, e.status, e.data1, e.data2));
        }
        if (!due.empty())
            connection.send(due);
        // Every event has been sent; nullopt ends the command with exit 0.
        if (next >= file.events.size())
        {
            say("played the file");
            return std::nullopt;
        }
        const double wait = file.secondsAt(file.events[next].tick) - elapsed;
        // Rounded up so the next call is not early, e.g. 12.3 ms left gives 13 ms; an overdue
        // event gives 0, and runSession still caps the wait at 100 ms.
        return std::chrono::milliseconds(static_cast<int64_t>(std::ceil(std::max(wait, 0.0) * 1000.0)));
    };
    session.stopping = [&](Connection& connection)
    {
        notesOff(connection);
        connection.send(encodeClear());
        say("stopped: sent note offs and Clear");
    };
    return runSession(common, printer, session);
}

int runPlay(const Common& common, const std::string& path, double loop, bool now, bool json, bool quiet)
{
    MidiFile file;
    try
    {
        // A file that cannot be read is reported and ends the command before any connection is
        // made.
        file = readMidiFile(path);
    }
    catch (const std::exception& e)
    {
        say(e.what());
        return kExitError;
    }
    if (now)
        return runPlayNow(common, file, json, quiet);
    // CLI11 only accepts a positive --loop, so 0 means the option was not given and the file's
    // default length is used.
    const double loopLength = loop > 0.0 ? loop : file.defaultLoopLength();
    return runPlayLoop(common, file, path, loopLength, json, quiet);
}

// history keeps every composed pattern and current indexes the one shown. SkipPrevious and
// SkipNext move through the patterns already composed, and only SkipNext past the last one
// composes a new pattern.
int runGenerate(const Common& common, uint64_t seed, bool json, bool quiet)
{
    Printer printer(json, quiet);
    std::vector<Pattern> history;
    std::size_t current = 0;
    int key = 0;
    int scale = 0;

    // The track is the pattern's number modulo 8, e.g. a pattern numbered 10 gives track 2; with
    // no pattern yet it is 0.
    auto trackIndex = [&] { return history.empty() ? 0 : history[current].number % 8; };
    auto present = [&](Connection& connection)
    {
        // Requires a non-empty history; every caller checks this first or has just composed.
        const Pattern& pattern = history[current];
        std::vector<Body> bodies = {encodeGenerationStatus(GenerationStatus::Generating)};
        const auto upload = patternUpload(pattern);
        bodies.insert(bodies.end(), upload.begin(), upload.end());
        bodies.push_back(encodeTrackIndex(trackIndex()));
        bodies.push_back(encodeGenerationStatus(GenerationStatus::Generated));
        // Sends a single batch: Generating, the pattern upload, the track index, then Generated.
        connection.send(bodies);
        say("sent \"" + pattern.title + "\" (" + std::to_string(pattern.notes.size()) + " notes, track " +
            std::to_string(trackIndex()) + ")");
    };
    auto composeNext = [&]
    {
        // The pattern number passed to compose is history's new size, so numbers start at 1; each
        // call uses the same seed with the current key and scale.
        history.push_back(compose(seed, static_cast<int>(history.size()) + 1, key, scale));
        current = history.size() - 1;
    };

    Session session;
    session.connected = [&](Connection& connection)
    {
        // On every (re)connection the plug-in first gets the whole option state and Idle, then the
        // current pattern again if there is one.
        connection.send(std::vector<Body>{encodeTrackIndex(trackIndex()), encodeKeyEnabled(true),
                                          encodeScaleEnabled(true), encodeKey(key), encodeScale(scale),
                                          encodeGenerationStatus(GenerationStatus::Idle)});
        if (!history.empty())
            present(connection);
        return connection.isOpen();
    };
    session.message = [&](Connection& connection, const Message& message)
    {
        if (const auto* generate = std::get_if<GenerateRequest>(&message))
        {
            // The request's key and scale replace the stored ones before composing.
            key = generate->key;
            scale = generate->scale;
            // Say at once that work has begun, as a slower composer would.
            connection.send(encodeGenerationStatus(GenerationStatus::Generating));
            composeNext();
            present(connection);
        }
        else if (std::holds_alternative<SkipNext>(message))
        {
            // Steps forward through patterns already composed before composing a new one.
            if (current + 1 < history.size())
                ++current;
            else
                composeNext();
            present(connection);
        }
        else if (std::holds_alternative<SkipPrevious>(message))
        {
            if (history.empty())
                return;
            // At the first pattern, SkipPrevious presents that same pattern again.
            if (current > 0)
                --current;
            present(connection);
        }
        else if (const auto* option = std::get_if<KeyOption>(&message))
        {
            key = option->value;
            // Option changes are sent back to the plug-in as the new value.
            connection.send(encodeKey(key));
        }
        else if (const auto* scaleOption = std::get_if<ScaleOption>(&message))
        {
            scale = scaleOption->value;
            connection.send(encodeScale(scale));
        }
        else if (std::holds_alternative<EnableDAWMode>(message))
            connection.send(encodeDAWMode(true));
    };
    return runSession(common, printer, session);
}

// Waits for the plug-in's answer to what `send` just sent and prints it for query and request.
int awaitAnswer(Connection& connection, SendReply reply, double timeoutSeconds, Printer& printer)
{
    const auto deadline =
        Clock::now() + std::chrono::milliseconds(static_cast<int64_t>(timeoutSeconds * 1000.0));
    while (!stopRequested && Clock::now() < deadline)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        const Received received = connection.receive(std::min<std::chrono::milliseconds>(left, 100ms));
        if (received.status == Received::Closed)
        {
            say("the plug-in closed the connection before it answered");
            return kExitError;
        }
        if (received.status != Received::Message)
            continue;
        const Message& m = received.message;
        // For Confirmation the snapshot only proves receipt and is not printed.
        if (reply == SendReply::Confirmation && std::holds_alternative<TransportSnapshot>(m))
            return kExitOk;
        // Any other message that arrives meanwhile is skipped.
        if ((reply == SendReply::Snapshot && std::holds_alternative<TransportSnapshot>(m)) ||
            (reply == SendReply::Reply && std::holds_alternative<TransportReply>(m)))
        {
            printer.message(m);
            return kExitOk;
        }
    }
    // A stop during the wait ends with exit 0 instead of a timeout error.
    if (stopRequested)
        return kExitOk;
    say(reply == SendReply::Reply ? "no transport reply within the timeout (the host must be processing)"
                                  : "no answer from the plug-in within the timeout");
    return kExitError;
}

// Sends one parsed message; a transport query behind it (the plug-in handles frames in order,
// so its answer proves the message was taken in), then waits for the answer.
int sendAndAwait(Connection& connection, const Body& body, SendReply reply, double timeoutSeconds,
                 Printer& printer)
{
    std::vector<Body> bodies = {body};
    // Query and request bring their own answer, so only Confirmation needs the extra query.
    if (reply == SendReply::Confirmation)
        bodies.push_back(encodeTransportQuery());
    if (!connection.send(bodies))
    {
        say("the connection closed before the message was sent");
        return kExitError;
    }
    return awaitAnswer(connection, reply, timeoutSeconds, printer);
}

int runSend(const Common& common, const std::vector<std::string>& words, double timeoutSeconds, bool json)
{
    SendReply reply = SendReply::Confirmation;
    Body body;
    try
    {
        // Parsed before connecting, so a usage error exits with kExitUsage without touching the
        // network.
        body = parseSendArguments(words, reply);
    }
    catch (const UsageError& e)
    {
        say(e.what());
        return kExitUsage;
    }
    std::unique_ptr<Connection> connection;
    if (const ConnectOutcome outcome = connectPlugin(common, connection);
        outcome != ConnectOutcome::Connected)
        return outcome == ConnectOutcome::Stopped ? kExitOk : kExitError;
    Printer printer(json, false);
    return sendAndAwait(*connection, body, reply, timeoutSeconds, printer);
}

// Standard input as lines, read without blocking for longer than asked, so that the caller can
// keep reading the plug-in's messages while the input is quiet.
class LineReader
{
public:
    enum Result
    {
        Line,
        Nothing, // no whole line within the timeout
        End,     // standard input ended (or broke) and every line was taken
    };

    // Returns a buffered line when there is one; otherwise it reads at most once (waited is true
    // from the second pass on) and looks again. A call therefore blocks for at most one timeout.
    Result next(std::string& line, std::chrono::milliseconds timeout)
    {
        for (bool waited = false;; waited = true)
        {
            const auto newline = buffer_.find('\n');
            if (newline != std::string::npos)
            {
                line = buffer_.substr(0, newline);
                buffer_.erase(0, newline + 1);
                return Line;
            }
            if (ended_)
            {
                if (buffer_.empty())
                    return End;
                // Once input has ended, a last line without a newline is returned once; the next
                // call gives End.
                line.swap(buffer_); // a last line without its newline
                buffer_.clear();
                return Line;
            }
            // The read brought no whole line, so the call reports Nothing; a partial line stays in
            // buffer_ for a later call.
            if (waited)
                return Nothing;
#if defined(_WIN32)
            if (!waitForInput(timeout))
                return Nothing;
#else
            pollfd p{STDIN_FILENO, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0)
                return Nothing; // quiet, or interrupted by a signal
            char chunk[4096];
            const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
            // n == 0 is end of input and any error other than EINTR also ends it; EINTR leaves
            // ended_ unchanged, so the next pass finds no line and reports Nothing.
            if (n > 0)
                buffer_.append(chunk, static_cast<std::size_t>(n));
            else if (n == 0 || errno != EINTR)
                ended_ = true;
#endif
        }
    }

private:
#if defined(_WIN32)
    // Windows cannot wait for a console or a pipe with a timeout alike: a reader thread blocks in
    // ReadFile and hands over what it read. It never ends before the process does.
    struct Shared
    {
        std::mutex lock;
        std::condition_variable arrived;
        std::string bytes;
        bool ended = false;
    };

    // Starts the reader thread on first use; the thread holds its own copy of the shared_ptr, so
    // Shared lives as long as the thread does. It always returns true, and what arrived shows in
    // buffer_ and ended_.
    bool waitForInput(std::chrono::milliseconds timeout)
    {
        if (!shared_)
        {
            shared_ = std::make_shared<Shared>();
            std::thread(
                [shared = shared_]
                {
                    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
                    for (;;)
                    {
                        char chunk[4096];
                        DWORD n = 0;
                        const bool ok = ReadFile(input, chunk, sizeof chunk, &n, nullptr);
                        std::lock_guard guard(shared->lock);
                        // A failed read or a zero-byte read counts as the end of input and ends
                        // the thread.
                        if (!ok || n == 0)
                        {
                            shared->ended = true;
                            shared->arrived.notify_all();
                            return;
                        }
                        shared->bytes.append(chunk, n);
                        shared->arrived.notify_all();
                    }
                })
                .detach();
        }
        std::unique_lock guard(shared_->lock);
        // Wakes on data, on the end of input, or when the timeout passes; the predicate also
        // covers spurious wakeups.
        shared_->arrived.wait_for(guard, timeout, [&] { return !shared_->bytes.empty() || shared_->ended; });
        // Moves everything read so far into the reader's buffer while holding the lock.
        buffer_ += shared_->bytes;
        shared_->bytes.clear();
        ended_ = shared_->ended;
        return true;
    }

    // Null until the first wait, then shared with the detached reader thread.
    std::shared_ptr<Shared> shared_;
#endif
    // Bytes read but not yet returned as a line.
    std::string buffer_;
    bool ended_ = false;
};

// Splits on spaces, tabs and carriage returns and drops empty words, so a CRLF line loses its
// carriage return; e.g. a line with note, 60 and 100 separated by a tab and two spaces gives three
// words.
std::vector<std::string> splitWords(const std::string& line)
{
    std::vector<std::string> words;
    std::size_t at = 0;
    for (;;)
    {
        at = line.find_first_not_of(" \t\r", at);
        if (at == std::string::npos)
            return words;
        // find_first_of returns npos for the last word, and min turns that into the line's length.
        const std::size_t end = std::min(line.find_first_of(" \t\r", at), line.size());
        words.push_back(line.substr(at, end - at));
        at = end;
    }
}

// `send --stdin`: one connection for every message on standard input, one per line, each
// confirmed before the next is read; the connection is held until standard input ends.
int runSendLines(const Common& common, double timeoutSeconds, bool json)
{
    std::unique_ptr<Connection> connection;
    if (const ConnectOutcome outcome = connectPlugin(common, connection);
        outcome != ConnectOutcome::Connected)
        return outcome == ConnectOutcome::Stopped ? kExitOk : kExitError;
    Printer printer(json, false);
    LineReader input;
    std::string line;
    // number counts every line read, blank and comment lines included, so an error names the line
    // as it stands in the input.
    for (int number = 1; !stopRequested;)
    {
        const LineReader::Result result = input.next(line, 50ms);
        if (result == LineReader::End)
            return kExitOk;
        if (result == LineReader::Line)
        {
            const std::vector<std::string> words = splitWords(line);
            const int lineNumber = number++;
            // splitWords never yields an empty word, so words[0][0] is defined; lines starting
            // with # are comments.
            if (words.empty() || words[0][0] == '#')
                continue;
            SendReply reply = SendReply::Confirmation;
            Body body;
            try
            {
                body = parseSendArguments(words, reply);
            }
            catch (const UsageError& e)
            {
                say("line " + std::to_string(lineNumber) + ": " + e.what());
                return kExitUsage;
            }
            // Each line waits for its confirmation or answer before the next line is read; any
            // failure ends the whole run with that status.
            if (const int status = sendAndAwait(*connection, body, reply, timeoutSeconds, printer);
                status != kExitOk)
                return status;
            continue;
        }
        // Input is quiet: read what the plug-in reports so that its sends never wait on us.
        for (;;)
        {
            // A zero wait drains only the messages already waiting, and they are discarded
            // unprinted.
            const Received received = connection->receive(0ms);
            if (received.status == Received::Closed)
            {
                say("the plug-in closed the connection");
                return kExitError;
            }
            // Timeout means nothing more is waiting; any message loops to read the next.
            if (received.status == Received::Timeout)
                break;
        }
    }
    // Reached only after a stop request.
    return kExitOk;
}

} // namespace

Body parseSendArguments(const std::vector<std::string>& words, SendReply& reply)
{
    // Set to Confirmation first and changed only for query and request, so reply is defined even
    // when parsing throws.
    reply = SendReply::Confirmation;
    if (words.empty())
        throw UsageError("send needs a message kind");
    const std::string& kind = words[0];
    if (kind == "note" || kind == "note-on")
    {
        expectCount(words, 2, 3, "note PITCH VELOCITY [TIME|now]");
        // TIME is the word after PITCH and VELOCITY, e.g. "note 60 100 2.5" plays at 2.5 quarter
        // notes, while "note 60 100" plays now.
        return encodeNoteOn(parseTime(words, 3), parseInt(words[1], "the pitch", 0, 127),
                            parseInt(words[2], "the velocity", 0, 127));
    }
    if (kind == "note-off")
    {
        expectCount(words, 1, 2, "note-off PITCH [TIME|now]");
        return encodeNoteOff(parseTime(words, 2), parseInt(words[1], "the pitch", 0, 127));
    }
    if (kind == "cc")
    {
        expectCount(words, 2, 3, "cc CONTROLLER VALUE [TIME|now]");
        return encodeControlChange(parseTime(words, 3), parseInt(words[1], "the controller", 0, 127),
                                   parseInt(words[2], "the value", 0, 127));
    }
    if (kind == "title")
    {
        std::string text;
        // The words are joined with single spaces, so runs of spaces collapse; with no words the
        // title is empty.
        for (std::size_t i = 1; i < words.size(); ++i)
            text += (i > 1 ? " " : "") + words[i];
        return encodeTitle(text);
    }
    if (kind == "status")
    {
        expectCount(words, 1, 1, "status idle|generating|generated|N");
        return encodeGenerationStatus(parseStatus(words[1]));
    }
    if (kind == "track")
    {
        expectCount(words, 1, 1, "track INDEX");
        return encodeTrackIndex(parseInt(words[1], "the track index", -128, 255));
    }
    if (kind == "key")
    {
        expectCount(words, 1, 1, "key C|C#|...|B|N");
        return encodeKey(parseKey(words[1]));
    }
    if (kind == "scale")
    {
        expectCount(words, 1, 1, "scale major|minor|N");
        return encodeScale(parseScale(words[1]));
    }
    if (kind == "daw-mode" || kind == "key-enabled" || kind == "scale-enabled")
    {
        // The usage text is built from the kind, e.g. "daw-mode on|off".
        expectCount(words, 1, 1, (kind + " on|off").c_str());
        const bool on = parseSwitch(words[1]);
        return kind == "daw-mode"      ? encodeDAWMode(on)
               : kind == "key-enabled" ? encodeKeyEnabled(on)
                                       : encodeScaleEnabled(on);
    }
    if (kind == "loop-length")
    {
        expectCount(words, 1, 1, "loop-length QUARTER_NOTES");
        return encodeLoopLength(parseDouble(words[1], "the loop length"));
    }
    if (kind == "clear")
    {
        expectCount(words, 0, 0, "clear");
        return encodeClear();
    }
    if (kind == "query")
    {
        expectCount(words, 0, 0, "query");
        reply = SendReply::Snapshot;
        return encodeTransportQuery();
    }
    if (kind == "request")
    {
        expectCount(words, 0, 0, "request");
        reply = SendReply::Reply;
        return encodeTransportRequest();
    }
    throw UsageError("unknown message kind \"" + kind +
                     "\" (note, note-off, cc, title, status, track, key, scale, daw-mode, key-enabled, "
                     "scale-enabled, loop-length, clear, query, request)");
}

// Events before the loop end are sent at their positions, after the loop length and before a
// title. Events at or after the end are left out and counted in skipped, except a note off exactly
// at the end, which is dropped without counting. E.g. with a 4-quarter loop, a note off at 4.0 and
// a note on at 4.5 are both left out and skipped is 1.
std::vector<Body> loopUpload(const MidiFile& file, double loopLength, const std::string& fileName, int& sent,
                             int& skipped, std::string& title)
{
    sent = 0;
    skipped = 0;
    std::vector<Body> bodies = {encodeLoopLength(loopLength)};
    for (const MidiEvent& e : file.events)
    {
        if (e.position >= loopLength)
        {
            if (!((e.status & 0xF0) == 0x80 && e.position == loopLength))
                ++skipped;
            continue;
        }
        bodies.push_back(encodeEvent(e.position, e.status, e.data1, e.data2));
        ++sent;
    }
    // E.g. "song.mid: 12 events, loop 8 beats".
    title = fileName + ": " + std::to_string(sent) + " events, loop " + formatNumber(loopLength) + " beats";
    bodies.push_back(encodeTitle(title));
    return bodies;
}

std::vector<Body> patternUpload(const Pattern& pattern)
{
    struct Timed
    {
        double time;
        bool on;
        const PatternNote* note;
    };
    std::vector<Timed> timed;
    for (const PatternNote& note : pattern.notes)
    {
        timed.push_back({note.start, true, &note});
        // Timed stores pointers into pattern.notes, which stay valid for the whole call.
        timed.push_back({note.start + note.length, false, &note});
    }
    // At one position a note off goes first, so that a repeated pitch is not cut short.
    std::stable_sort(timed.begin(), timed.end(),
                     [](const Timed& a, const Timed& b)
                     { return a.time != b.time ? a.time < b.time : !a.on && b.on; });
    // The upload starts with Clear and the loop length and ends with the title.
    std::vector<Body> bodies = {encodeClear(), encodeLoopLength(pattern.length)};
    for (const Timed& t : timed)
        bodies.push_back(t.on ? encodeNoteOn(t.time, t.note->pitch, t.note->velocity)
                              : encodeNoteOff(t.time, t.note->pitch));
    bodies.push_back(encodeTitle(pattern.title));
    return bodies;
}

// Parses the command line, then installs the stop handlers and runs exactly one subcommand. Help,
// version and parse errors go through CLI11's exit, and its status maps to kExitOk when zero and
// kExitUsage otherwise.
int runCommandLine(int argc, char** argv)
{
    // Named, not taken from argv[0]: the usage lines (and the manual page made from them) say
    // "tandrel-companion" however the program was started.
    CLI::App app{"The reference companion for Tandrel Bridge: connects to the plug-in on 127.0.0.1.",
                 "tandrel-companion"};
    // The same options on every system: on Windows "/name" would otherwise be an option, not a path.
    app.allow_windows_style_options(false);
    // fallthrough lets global options such as --port follow the subcommand name.
    app.fallthrough();
    // Exactly one subcommand is required; none or two give a parse error.
    app.require_subcommand(1);
    app.set_version_flag("--version", "tandrel-companion " TANDREL_VERSION_SHORT,
                         "Print the version and exit");
    Common common;
    app.add_option("--port", common.port, "The plug-in's port")
        ->default_val(kDefaultPort)
        ->check(CLI::Range(1, 65535));
    app.add_option("--wait", common.waitSeconds,
                   "Seconds to keep trying to connect (0: try once; default: keep trying)")
        ->check(CLI::NonNegativeNumber);

    // json and quiet are shared by every subcommand because only one of them runs.
    bool json = false;
    bool quiet = false;
    auto* monitor = app.add_subcommand("monitor", "Print every message from the plug-in, one per line");
    monitor->add_flag("--json", json, "One JSON object per message and line");

    std::string file;
    double loop = 0.0;
    bool now = false;
    auto* play = app.add_subcommand("play", "Play a Standard MIDI File as the plug-in's loop");
    play->add_option("FILE", file, "The MIDI file (format 0 or 1)")->required();
    play->add_option("--loop", loop, "Loop length in quarter notes (default: whole bars of the file)")
        ->check(CLI::PositiveNumber);
    play->add_flag("--now", now, "Send the events as play-now events in real time instead");
    play->add_flag("--json", json, "Print the plug-in's messages as JSON");
    play->add_flag("--quiet", quiet, "Do not print the plug-in's messages");

    uint64_t seed = 1;
    auto* generate = app.add_subcommand("generate", "Compose patterns when the editor asks for them");
    generate->add_option("--seed", seed, "Seed of the composer")->default_val(1);
    generate->add_flag("--json", json, "Print the plug-in's messages as JSON");
    generate->add_flag("--quiet", quiet, "Do not print the plug-in's messages");

    std::vector<std::string> words;
    double timeout = 5.0;
    bool fromStdin = false;
    auto* send = app.add_subcommand("send", "Send one message: KIND ARGS... (or one per line with --stdin)");
    // Collects every remaining positional word, e.g. "send note 60 100" gives {note, 60, 100}.
    send->add_option(
        "KIND ARGS", words,
        "note PITCH VELOCITY [TIME|now] | note-off PITCH [TIME|now] | cc CONTROLLER VALUE [TIME|now] | "
        "title TEXT... | status idle|generating|generated|N | track N | key C..B|N | "
        "scale major|minor|N | daw-mode on|off | key-enabled on|off | scale-enabled on|off | "
        "loop-length BEATS | clear | query | request");
    send->add_option("--timeout", timeout, "Seconds to wait for the plug-in's answer")
        ->default_val(5.0)
        ->check(CLI::PositiveNumber);
    send->add_flag("--json", json, "Print the answer to query or request as JSON");
    send->add_flag("--stdin", fromStdin,
                   "Read one message per line from standard input and keep the connection until it ends");

    try
    {
        app.parse(argc, argv);
    }
    catch (const CLI::ParseError& e)
    {
        const int status = app.exit(e);
        return status == 0 ? kExitOk : kExitUsage;
    }

    // Installed only after parsing, so help and parse errors exit without touching the console.
    installSignalHandlers();
    if (monitor->parsed())
        return runMonitor(common, json);
    if (play->parsed())
        return runPlay(common, file, loop, now, json, quiet);
    if (generate->parsed())
        return runGenerate(common, seed, json, quiet);
    if (fromStdin)
    {
        // With --stdin the messages come only from standard input, so KIND words alongside it are
        // a usage error.
        if (!words.empty())
        {
            say("send --stdin reads its messages from standard input, not from arguments");
            return kExitUsage;
        }
        return runSendLines(common, timeout, json);
    }
    // An empty words list reaches parseSendArguments, whose missing-kind error becomes kExitUsage
    // in runSend.
    return runSend(common, words, timeout, json);
}

} // namespace Tandrel::Companion
