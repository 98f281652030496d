#pragma once
// The plug-in's diagnostic log: every line goes to one sink. The default sink discards
// everything (nothing reaches the user, the host or a file); tests install a recorder.

#include <string_view>

namespace Tandrel {

using LogSink = void (*)(std::string_view line);

// Hands one line to the current sink.
// Thread-safe: yes. Realtime-safe: yes with the default sink (an atomic load, no allocation).
void log(std::string_view line);

// True while a sink other than the discarding default is installed. Hot paths (the audio
// thread) test this before they format a line, so that the default costs no allocation.
// Thread-safe: yes. Realtime-safe: yes.
bool logEnabled();

// Installs a sink; nullptr restores the discarding default. Returns the previous sink
// (nullptr for the default). A sink must be callable from any thread at any time.
// Thread-safe: yes. Realtime-safe: yes.
LogSink setLogSink(LogSink sink);

} // namespace Tandrel
