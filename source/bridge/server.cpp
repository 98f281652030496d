/*
 * Owns at most one ServerLoop through loopOwner_ and publishes its raw pointer in loop_, so other
 * threads can reach the loop without a lock. start builds a loop whose two callbacks lead back
 * into notifyChangeStatus and handleMessage. handleMessage checks the type byte and the body
 * length, then calls the single slot that type selects. Slots live under slotLock_ and are copied
 * out before each call, so user code never runs with the lock held. Each send method checks
 * isRunning, builds an OutgoingBody and passes its bytes to send, which only queues, or to
 * sendNow, which queues and wakes the writer.
 */
#include "bridge/server.h"

#include "bridge/log.h"
#include "bridge/protocol.h"

#include <span>
#include <string>

namespace Tandrel
{

Server::Server(int port) : port_(port) {}

Server::~Server()
{
    // The raw pointer is cleared before the owner is released, so a reader that loads it
    // afterwards finds null instead of a loop being destroyed.
    loop_.store(nullptr, std::memory_order_release);
    loopOwner_.reset();
}

void Server::start() noexcept
{
    log("Server::start");
    try
    {
        // Both lambdas capture this, so the loop must not outlive the Server; the destructor and
        // stop release it first. If the constructor throws, the catch below logs the error and
        // loop_ keeps its previous value.
        auto loop = std::make_shared<ServerLoop>(
            port_, [this](ServerStatus status) { notifyChangeStatus(status); },
            [this](std::vector<char> body) { handleMessage(std::move(body)); });
        // The release store makes the fully built loop visible to the acquire loads in the send
        // methods and in isRunning.
        loop_.store(loop.get(), std::memory_order_release);
        loopOwner_.swap(loop);
        // The previous loop, if any, is released here, after the new one exists.
    }
    catch (const std::exception& e)
    {
        log(e.what());
    }
}

void Server::stop() noexcept
{
    log("Server::stop");
    loop_.store(nullptr, std::memory_order_release);
    // Moving the owner out leaves loopOwner_ empty. The reset below then runs the loop's stop
    // sequence and joins its threads, after loop_ is already null. On a stopped server both steps
    // do nothing.
    std::shared_ptr<ServerLoop> loop = std::move(loopOwner_);
    loop.reset();
}

int Server::boundPort(std::chrono::milliseconds timeout) const
{
    ServerLoop* loop = loop_.load(std::memory_order_acquire);
    // Returns 0 while stopped; otherwise the loop's own wait and result apply.
    return loop ? loop->boundPort(timeout) : 0;
}

template <typename Slot, typename Value> void Server::assign(Slot& slot, Value&& value)
{
    // The previous callable is destroyed outside the lock: its destructor may do anything.
    Slot previous = std::forward<Value>(value);
    {
        // Only the swap runs under the lock. Building the new callable above may allocate, and
        // that happens outside slotLock_.
        std::lock_guard lock(slotLock_);
        slot.swap(previous);
    }
}

template <typename Slot> Slot Server::copy(const Slot& slot)
{
    // The slot is returned by value and invoked after the lock is released, so a slot that assigns
    // slots does not deadlock on slotLock_.
    std::lock_guard lock(slotLock_);
    return slot;
}

void Server::setOnStatusChange(std::function<void(ServerStatus)> slot)
{
    assign(onStatusChange_, std::move(slot));
}
void Server::setOnEvent(std::function<void(Event)> slot)
{
    assign(onEvent_, std::move(slot));
}
void Server::setOnTitle(std::function<void(std::string)> slot)
{
    assign(onTitle_, std::move(slot));
}
void Server::setOnTransportRequest(std::function<void()> slot)
{
    assign(onTransportRequest_, std::move(slot));
}
void Server::setOnGenerationStatusChange(std::function<void(GenerationStatus)> slot)
{
    assign(onGenerationStatusChange_, std::move(slot));
}
void Server::setOnTrackIndexChange(std::function<void(int)> slot)
{
    assign(onTrackIndexChange_, std::move(slot));
}
void Server::setOnKeyChange(std::function<void(int)> slot)
{
    assign(onKeyChange_, std::move(slot));
}
void Server::setOnScaleChange(std::function<void(int)> slot)
{
    assign(onScaleChange_, std::move(slot));
}
void Server::setOnDAWModeChange(std::function<void(bool)> slot)
{
    assign(onDAWModeChange_, std::move(slot));
}
void Server::setOnKeyEnabledChange(std::function<void(bool)> slot)
{
    assign(onKeyEnabledChange_, std::move(slot));
}
void Server::setOnScaleEnabledChange(std::function<void(bool)> slot)
{
    assign(onScaleEnabledChange_, std::move(slot));
}
void Server::setOnTransportQuery(std::function<void()> slot)
{
    assign(onTransportQuery_, std::move(slot));
}
void Server::setOnClear(std::function<void()> slot)
{
    assign(onClear_, std::move(slot));
}
void Server::setOnLoopLengthChange(std::function<void(double)> slot)
{
    assign(onLoopLengthChange_, std::move(slot));
}

void Server::notifyChangeStatus(ServerStatus status)
{
    // An empty slot returns before anything is logged, so nothing at all is done.
    auto slot = copy(onStatusChange_);
    if (!slot)
        return;
    log("Server::notifyChangeStatus: " + std::to_string(static_cast<int32_t>(status)));
    slot(status);
}

namespace
{

// An empty slot is skipped. Any arguments built by the caller, such as the title string, are then
// discarded.
template <typename Slot, typename... Args> void callIfSet(const Slot& slot, Args&&... args)
{
    if (slot)
        slot(std::forward<Args>(args)...);
}

} // namespace

void Server::handleMessage(std::vector<char> body)
{
    if (body.empty())
        return;
    const int32_t type = loadSmallInt(body[0]);
    // Types outside 1 to 13 are rejected before the cast, so the switch below sees only those
    // values.
    if (type < 1 || type > 13)
        return;
    // A body shorter than its type needs is ignored like an unknown type.
    if (body.size() < requiredBodyLength(static_cast<uint8_t>(type)))
        return;

    switch (static_cast<IncomingType>(type))
    {
    case IncomingType::Event:
    {
        // Only a status byte at offset 9 whose high nibble is 0x90, 0x80 or 0xB0 goes on. For
        // example, 0x93 masks to 0x90 and is logged as note on, while 0xE3 masks to 0xE0 and
        // returns without calling onEvent.
        switch (static_cast<uint8_t>(body[9]) & 0xF0)
        {
        case 0x90:
            log("Receive note on");
            break;
        case 0x80:
            log("Receive note off");
            break;
        case 0xB0:
            log("Receive cc");
            break;
        default:
            return;
        }
        Event event;
        // A body that decodeEvent rejects is dropped without a report.
        if (decodeEvent(body, event))
            callIfSet(copy(onEvent_), event);
        break;
    }
    case IncomingType::Title:
        // The title is every byte after the type byte; a 6-byte body gives a 5-character string.
        callIfSet(copy(onTitle_), std::string(body.begin() + 1, body.end()));
        break;
    case IncomingType::TransportRequest:
        callIfSet(copy(onTransportRequest_));
        break;
    case IncomingType::GenerationStatus:
        callIfSet(copy(onGenerationStatusChange_), static_cast<GenerationStatus>(loadSmallInt(body[1])));
        break;
    case IncomingType::TrackIndex:
        callIfSet(copy(onTrackIndexChange_), loadSmallInt(body[1]));
        break;
    case IncomingType::Key:
        callIfSet(copy(onKeyChange_), loadSmallInt(body[1]));
        break;
    case IncomingType::Scale:
        callIfSet(copy(onScaleChange_), loadSmallInt(body[1]));
        break;
    case IncomingType::DAWMode:
        callIfSet(copy(onDAWModeChange_), loadBool(body[1]));
        break;
    case IncomingType::KeyEnabled:
        callIfSet(copy(onKeyEnabledChange_), loadBool(body[1]));
        break;
    case IncomingType::ScaleEnabled:
        callIfSet(copy(onScaleEnabledChange_), loadBool(body[1]));
        break;
    case IncomingType::TransportQuery:
        callIfSet(copy(onTransportQuery_));
        break;
    case IncomingType::Clear:
        callIfSet(copy(onClear_));
        break;
    case IncomingType::LoopLength:
        callIfSet(copy(onLoopLengthChange_), loadDoubleLE(&body[1]));
        break;
    }
}

void Server::send(std::span<const char> body) noexcept
{
    // The loop's result is ignored: a body that is refused because nobody is connected, it is
    // empty or oversized, or the queue is full is simply lost.
    if (ServerLoop* loop = loop_.load(std::memory_order_acquire))
        loop->send(body);
}

void Server::sendNow(std::span<const char> body) noexcept
{
    if (ServerLoop* loop = loop_.load(std::memory_order_acquire))
        loop->sendNow(body);
}

void Server::sendGenerate(int key, int scale) noexcept
{
    // This check skips building the body while stopped. send still reloads loop_ before using it.
    if (!isRunning())
        return;
    // Generate goes through sendNow, so the writer is woken and the request leaves at once.
    sendNow(OutgoingBody(OutgoingType::Generate).putSmallInt(key).putSmallInt(scale).bytes());
}

void Server::sendTempo(double tempo) noexcept
{
    if (!isRunning())
        return;
    // Tempo is only queued; it goes out when the audio thread calls wakeWriter at the end of its
    // block.
    send(OutgoingBody(OutgoingType::Tempo).putDouble(tempo).bytes());
}

void Server::sendPlayState(int playing, const TransportInfo& info) noexcept
{
    if (!isRunning())
        return;
    send(OutgoingBody(OutgoingType::PlayState).putSmallInt(playing).putTransport(info).bytes());
}

void Server::sendChord(int rootNote, int keyNote, int chordMask) noexcept
{
    if (!isRunning())
        return;
    send(OutgoingBody(OutgoingType::Chord)
             .putSmallInt(rootNote)
             .putSmallInt(keyNote)
             .putUInt16BE(chordMask)
             .bytes());
}

void Server::sendSkipNext() noexcept
{
    if (!isRunning())
        return;
    sendNow(OutgoingBody(OutgoingType::SkipNext).bytes());
}

void Server::sendSkipPrevious() noexcept
{
    if (!isRunning())
        return;
    sendNow(OutgoingBody(OutgoingType::SkipPrevious).bytes());
}

void Server::sendTransportReply(const TransportInfo& info) noexcept
{
    if (!isRunning())
        return;
    send(OutgoingBody(OutgoingType::TransportReply).putTransport(info).bytes());
}

void Server::sendKeyOption(int value) noexcept
{
    if (!isRunning())
        return;
    sendNow(OutgoingBody(OutgoingType::KeyOption).putSmallInt(value).bytes());
}

void Server::sendScaleOption(int value) noexcept
{
    if (!isRunning())
        return;
    sendNow(OutgoingBody(OutgoingType::ScaleOption).putSmallInt(value).bytes());
}

void Server::sendTransportSnapshot(const TransportInfo& info) noexcept
{
    if (!isRunning())
        return;
    sendNow(OutgoingBody(OutgoingType::TransportSnapshot).putTransport(info).bytes());
}

void Server::sendEnableDAWMode() noexcept
{
    if (!isRunning())
        return;
    sendNow(OutgoingBody(OutgoingType::EnableDAWMode).bytes());
}

void Server::sendPositionJump(const TransportInfo& info) noexcept
{
    if (!isRunning())
        return;
    send(OutgoingBody(OutgoingType::PositionJump).putTransport(info).bytes());
}

} // namespace Tandrel
