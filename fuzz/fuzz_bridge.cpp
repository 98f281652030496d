// Feeds arbitrary bytes to the bridge as a companion would send them: through a connected
// stream socket into ClientSocket::receive, and every body it returns into Server::handleMessage.
// Every slot checks what it is given; a receive failure must be one of the known texts.

#include "bridge/server.h"
#include "bridge/socket.h"

#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <stdexcept>
#include <string_view>
#include <sys/socket.h>
#include <unistd.h>

namespace
{

void check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

bool isSmallInt(int value)
{
    return value >= -128 && value <= 127;
}

Tandrel::Server& server()
{
    static Tandrel::Server instance(0); // never started: handleMessage is driven directly
    return instance;
}

void installSlots(Tandrel::Server& s)
{
    using Tandrel::Event;
    s.setOnStatusChange([](ServerStatus) { check(false); });
    s.setOnEvent(
        [](Event e)
        {
            check(e.kind == Event::NoteOn || e.kind == Event::NoteOff || e.kind == Event::ControlChange);
            if (e.kind == Event::ControlChange)
                check(isSmallInt(e.controller) && isSmallInt(e.value) && e.pitch == 0 && e.velocity == 0);
            else
                check(isSmallInt(e.pitch) && isSmallInt(e.velocity) && e.controller == 0 && e.value == 0);
        });
    s.setOnTitle([](std::string title) { check(title.size() < (1u << 20)); });
    s.setOnTransportRequest([] {});
    s.setOnGenerationStatusChange([](Tandrel::GenerationStatus status) { check(isSmallInt(status)); });
    s.setOnTrackIndexChange([](int v) { check(isSmallInt(v)); });
    s.setOnKeyChange([](int v) { check(isSmallInt(v)); });
    s.setOnScaleChange([](int v) { check(isSmallInt(v)); });
    s.setOnDAWModeChange([](bool) {});
    s.setOnKeyEnabledChange([](bool) {});
    s.setOnScaleEnabledChange([](bool) {});
    s.setOnTransportQuery([] {});
    s.setOnClear([] {});
    s.setOnLoopLengthChange([](double) {});
}

bool startsWith(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    installSlots(server());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        std::abort();
    // What does not fit into the socket's buffer is cut off rather than waited for.
    ::fcntl(ends[1], F_SETFL, O_NONBLOCK);
    size_t written = 0;
    while (written < size)
    {
        const ssize_t n = ::write(ends[1], data + written, size - written);
        if (n <= 0)
            break;
        written += static_cast<size_t>(n);
    }
    ::close(ends[1]);

    Tandrel::ClientSocket socket(ends[0]);
    try
    {
        for (;;)
            server().handleMessage(socket.receive());
    }
    catch (const std::runtime_error& e)
    {
        const std::string_view text = e.what();
        check(text == "Socket closed by client" || startsWith(text, "Try to receive ") ||
              startsWith(text, "Frame length "));
    }
    return 0;
}
