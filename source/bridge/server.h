#pragma once
// The bridge as the processor sees it: fourteen callback slots for what the companion reports,
// start and stop of the server loop, and one send method per message to the companion.

#include "bridge/server_loop.h"
#include "bridge/types.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Tandrel
{

class Server
{
public:
    static constexpr int kDefaultPort = 12345;

    // A stopped server with empty slots. Port 0 makes each start bind a free port (see
    // boundPort). Thread-safe: n/a. Realtime-safe: no.
    explicit Server(int port = kDefaultPort);

    // Stops the loop (waiting for its threads; a connected companion gets a last Disconnected
    // report through onStatusChange if set), then destroys the slots. Must not run on the
    // network thread. Realtime-safe: no (blocks).
    ~Server();

    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Logs "Server::start" and starts a new loop on the port. Call only while stopped. A failure
    // to start the loop's threads is logged and leaves the server stopped; nothing is thrown.
    // Thread-safe: no (the owner's thread; not while another thread is inside a send method).
    // Realtime-safe: no (allocates, starts threads).
    void start() noexcept;

    // Logs "Server::stop" and, if running, stops the loop and waits for its threads to end.
    // Thread-safe: no (the owner's thread; never a slot, which runs on the network thread).
    // Realtime-safe: no (blocks).
    void stop() noexcept;

    // True from start until stop, also after the loop ended with Error.
    // Thread-safe: yes. Realtime-safe: yes.
    bool isRunning() const noexcept { return loop_.load(std::memory_order_acquire) != nullptr; }

    // The port the running loop listens on (the chosen one with port 0), waiting at most
    // timeout for it to begin listening; 0 when stopped, not yet listening, or the loop failed
    // to bind or listen. Thread-safe: as the send methods. Realtime-safe: no (lock, may wait).
    int boundPort(std::chrono::milliseconds timeout = std::chrono::milliseconds(0)) const;

    // Slot assignment; an empty function empties the slot. A call already under way completes on
    // its own copy; a slot emptied before a report is not called for it. Slots run on the
    // network thread, one at a time, and may call send methods or assign slots.
    // Thread-safe: yes. Realtime-safe: no (takes the slot lock, may allocate).
    void setOnStatusChange(std::function<void(ServerStatus)> slot);
    void setOnEvent(std::function<void(Event)> slot);
    void setOnTitle(std::function<void(std::string)> slot);
    void setOnTransportRequest(std::function<void()> slot);
    void setOnGenerationStatusChange(std::function<void(GenerationStatus)> slot);
    void setOnTrackIndexChange(std::function<void(int)> slot);
    void setOnKeyChange(std::function<void(int)> slot);
    void setOnScaleChange(std::function<void(int)> slot);
    void setOnDAWModeChange(std::function<void(bool)> slot);
    void setOnKeyEnabledChange(std::function<void(bool)> slot);
    void setOnScaleEnabledChange(std::function<void(bool)> slot);
    void setOnTransportQuery(std::function<void()> slot);
    void setOnClear(std::function<void()> slot);
    void setOnLoopLengthChange(std::function<void(double)> slot);

    // The loop's status callback: logs "Server::notifyChangeStatus: <status>" and calls
    // onStatusChange, or does nothing at all when that slot is empty.
    // Thread-safe: yes (called on the network thread). Realtime-safe: no.
    void notifyChangeStatus(ServerStatus status);

    // The loop's message callback: decodes one body and calls the one slot its type names.
    // Unknown types and bodies too short for their type are ignored. Exceptions from a slot
    // pass through (they end the connection). Thread-safe: one caller at a time (the network
    // thread). Realtime-safe: no (copies a slot, may allocate the title string).
    void handleMessage(std::vector<char> body);

    // Send methods: each builds its body on the stack and hands it to the loop's writer, which
    // sends it if a companion is connected; while stopped they do nothing. They return at once
    // and never report failure: a frame for a companion that does not read is dropped when the
    // queue is full. None may run concurrently with start or stop.

    // The audio thread's reports. They do not wake the writer: the audio thread calls
    // wakeWriter once at the end of a block that queued any.
    // Thread-safe: yes, from any thread. Realtime-safe: yes (no allocation, no lock, no system call).
    void sendTempo(double tempo) noexcept;
    void sendPlayState(int playing, const TransportInfo& info) noexcept;
    void sendChord(int rootNote, int keyNote, int chordMask) noexcept;
    void sendTransportReply(const TransportInfo& info) noexcept;
    void sendPositionJump(const TransportInfo& info) noexcept;

    // Wakes the writer for what the reports above queued (see ServerLoop::wakeWriter). Does
    // nothing while stopped.
    // Thread-safe: yes. Realtime-safe: yes (at most one non-blocking system call, none when
    // the writer is awake or already woken; no allocation, no lock).
    void wakeWriter() noexcept
    {
        if (ServerLoop* loop = loop_.load(std::memory_order_acquire))
            loop->wakeWriter();
    }

    // Requests from the user-interface thread and replies from the network thread: each wakes
    // the writer, so it goes out at once.
    // Thread-safe: yes, from any thread. Realtime-safe: as wakeWriter (the audio thread has no
    // use for them: it wakes once per block instead).
    void sendGenerate(int key, int scale) noexcept;
    void sendSkipNext() noexcept;
    void sendSkipPrevious() noexcept;
    void sendKeyOption(int value) noexcept;
    void sendScaleOption(int value) noexcept;
    void sendTransportSnapshot(const TransportInfo& info) noexcept;
    void sendEnableDAWMode() noexcept;

private:
    template <typename Slot, typename Value> void assign(Slot& slot, Value&& value);
    template <typename Slot> Slot copy(const Slot& slot);
    void send(std::span<const char> body) noexcept;
    void sendNow(std::span<const char> body) noexcept;

    std::function<void(ServerStatus)> onStatusChange_;
    std::function<void(Event)> onEvent_;
    std::function<void(std::string)> onTitle_;
    std::function<void()> onTransportRequest_;
    std::function<void(GenerationStatus)> onGenerationStatusChange_;
    std::function<void(int)> onTrackIndexChange_;
    std::function<void(int)> onKeyChange_;
    std::function<void(int)> onScaleChange_;
    std::function<void(bool)> onDAWModeChange_;
    std::function<void(bool)> onKeyEnabledChange_;
    std::function<void(bool)> onScaleEnabledChange_;
    std::function<void()> onTransportQuery_;
    std::function<void()> onClear_;
    std::function<void(double)> onLoopLengthChange_;

    // The owning pointer is touched only by start, stop and the destructor; senders read the
    // raw pointer, which is cleared before the loop is released.
    std::shared_ptr<ServerLoop> loopOwner_;
    std::atomic<ServerLoop*> loop_{nullptr};
    std::mutex slotLock_;
    const int port_;
};

} // namespace Tandrel
