#pragma once
// Bounded lock-free queue of outgoing bodies between any number of senders (the audio thread
// among them) and the one writer thread. Slots have a fixed size and are allocated once, so a
// push is a compare-and-swap and a copy: it never allocates, never waits, never enters the
// kernel. Each slot carries a sequence number that tells producers and the consumer whose turn
// it is (the classic bounded ring of per-slot sequence counters).

#include "bridge/protocol.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>

namespace Tandrel
{

class FrameQueue
{
public:
    static constexpr std::size_t kCapacity = 256; // a power of two
    static constexpr std::size_t kMaxBodySize = kMaxOutgoingBodySize;

    struct Frame
    {
        uint64_t connection = 0; // the connection the body was handed over for
        std::size_t size = 0;
        std::array<char, kMaxBodySize> body{};

        std::span<const char> bytes() const { return {body.data(), size}; }
    };

    // Thread-safe: n/a. Realtime-safe: no (allocates the slots).
    FrameQueue() : slots_(std::make_unique<Slot[]>(kCapacity))
    {
        for (std::size_t i = 0; i < kCapacity; ++i)
            slots_[i].sequence.store(i, std::memory_order_relaxed);
    }

    FrameQueue(const FrameQueue&) = delete;
    FrameQueue& operator=(const FrameQueue&) = delete;

    // Copies body into a free slot; false when the queue is full or the body is empty or larger
    // than kMaxBodySize. Thread-safe: yes, any number of producers.
    // Realtime-safe: yes (no allocation, no lock, no system call).
    bool push(uint64_t connection, std::span<const char> body) noexcept
    {
        if (body.empty() || body.size() > kMaxBodySize)
            return false;
        std::size_t position = enqueue_.load(std::memory_order_relaxed);
        Slot* slot = nullptr;
        for (;;)
        {
            slot = &slots_[position & (kCapacity - 1)];
            const std::size_t sequence = slot->sequence.load(std::memory_order_acquire);
            const auto lag = static_cast<std::ptrdiff_t>(sequence - position);
            if (lag == 0)
            {
                if (enqueue_.compare_exchange_weak(position, position + 1, std::memory_order_relaxed))
                    break;
            }
            else if (lag < 0)
                return false; // the slot still holds a frame from one lap ago: full
            else
                position = enqueue_.load(std::memory_order_relaxed);
        }
        slot->frame.connection = connection;
        slot->frame.size = body.size();
        std::memcpy(slot->frame.body.data(), body.data(), body.size());
        slot->sequence.store(position + 1, std::memory_order_release);
        return true;
    }

    // Takes the oldest frame; false when none is ready.
    // Thread-safe: one consumer at a time (consumers that take turns must synchronise with
    // each other, e.g. through a mutex). Realtime-safe: yes.
    bool pop(Frame& out) noexcept
    {
        const std::size_t position = dequeue_.load(std::memory_order_relaxed);
        Slot& slot = slots_[position & (kCapacity - 1)];
        if (slot.sequence.load(std::memory_order_acquire) != position + 1)
            return false;
        out = slot.frame;
        slot.sequence.store(position + kCapacity, std::memory_order_release);
        dequeue_.store(position + 1, std::memory_order_release);
        return true;
    }

    // True when the consumer would find a frame ready; a hint for waking the consumer.
    // Thread-safe: yes. Realtime-safe: yes.
    bool hasFrame() const noexcept
    {
        const std::size_t position = dequeue_.load(std::memory_order_relaxed);
        return slots_[position & (kCapacity - 1)].sequence.load(std::memory_order_acquire) == position + 1;
    }

    // Positions: how many bodies were ever claimed by producers, and how many the consumer took.
    // A body pushed before pushedCount() returned v has been taken once poppedCount() >= v.
    // Thread-safe: yes. Realtime-safe: yes.
    std::size_t pushedCount() const noexcept { return enqueue_.load(std::memory_order_acquire); }
    std::size_t poppedCount() const noexcept { return dequeue_.load(std::memory_order_acquire); }

private:
    struct Slot
    {
        std::atomic<std::size_t> sequence{0};
        Frame frame;
    };

    std::unique_ptr<Slot[]> slots_;
    alignas(64) std::atomic<std::size_t> enqueue_{0};
    alignas(64) std::atomic<std::size_t> dequeue_{0};
};

} // namespace Tandrel
