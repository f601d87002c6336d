#pragma once

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace lk {

struct StereoFrame {
    std::int16_t left = 0;
    std::int16_t right = 0;

    friend bool operator==(const StereoFrame&, const StereoFrame&) = default;
};

// A point inside StereoFrameRing::push_back where a test may stop the
// producer and run the consumer (see set_push_hook).
using RingPushHook = void (*)(void* context);

// A bounded first-in first-out queue of stereo frames between one producer
// thread and one consumer thread, without locks.
//
// Frames live in a power-of-two array of slots; `head_` and `tail_` count the
// frames ever popped (or dropped) and pushed, so size = tail - head. The
// producer writes slots beyond the tail, then publishes the tail (release);
// the consumer copies slots from the head, then claims them by moving the
// head forward with a compare-and-swap (release), which tells the producer
// the slots are free again. The producer may also move the head, to drop the
// oldest frames; a consumer that was copying at that moment then fails its
// compare-and-swap, forgets its copy and starts again from the new head, so
// it never hands out a frame twice or a slot the producer overwrote. Each slot
// is one atomic 32-bit word, so a frame is never torn.
//
// Sizing and clearing (reset_capacity, clear) need the consumer to stay out;
// SharedAudioPlaybackBuffer sees to that.
class StereoFrameRing {
  public:
    // Frames queued now (either side; the other side may change it at once).
    [[nodiscard]] std::size_t size() const {
        const std::uint64_t head = head_.load(std::memory_order_acquire);
        return static_cast<std::size_t>(tail_.load(std::memory_order_acquire) - head);
    }
    [[nodiscard]] bool empty() const { return size() == 0; }
    [[nodiscard]] std::size_t capacity() const { return capacity_; }

    // With no consumer running: room for at least `frames` frames (storage
    // never shrinks), emptied. May throw std::bad_alloc; the ring is then
    // unchanged but empty.
    void reset_capacity(std::size_t frames) {
        clear();
        const std::size_t wanted = std::bit_ceil(std::max<std::size_t>(frames, 64));
        if (wanted > capacity_) {
            auto grown = std::make_unique<std::atomic<std::uint32_t>[]>(wanted);
            slots_ = std::move(grown);
            capacity_ = wanted;
        }
    }

    // With no consumer running.
    void clear() {
        head_.store(tail_.load(std::memory_order_relaxed), std::memory_order_relaxed);
    }

    // Producer: appends `frames` frames from interleaved left/right samples;
    // size() + frames must not exceed capacity().
    void push_back(const std::int16_t* interleaved, std::size_t frames) {
        const std::uint64_t tail = tail_.load(std::memory_order_relaxed);
        const std::uint64_t mask = capacity_ - 1;
        if (push_hook_ == nullptr) {
            for (std::size_t i = 0; i < frames; ++i) {
                slots_[(tail + i) & mask].store(pack(interleaved[2 * i], interleaved[2 * i + 1]),
                                                std::memory_order_relaxed);
            }
        } else {
            for (std::size_t i = 0; i < frames; ++i) {
                push_hook_(push_hook_context_);
                slots_[(tail + i) & mask].store(pack(interleaved[2 * i], interleaved[2 * i + 1]),
                                                std::memory_order_relaxed);
            }
            push_hook_(push_hook_context_);
        }
        tail_.store(tail + frames, std::memory_order_release);
    }

    // Producer: drops the oldest frames so that at most `keep` remain;
    // returns how many it dropped.
    std::size_t drop_front_to(std::size_t keep) {
        const std::uint64_t tail = tail_.load(std::memory_order_relaxed);
        std::uint64_t head = head_.load(std::memory_order_acquire);
        while (tail - head > keep) {
            if (head_.compare_exchange_weak(head, tail - keep, std::memory_order_acq_rel,
                                            std::memory_order_acquire)) {
                return static_cast<std::size_t>(tail - keep - head);
            }
        }
        return 0;
    }

    // Consumer: removes up to `count` frames from the front into `out`;
    // returns how many.
    std::size_t pop_front(StereoFrame* out, std::size_t count) {
        const std::uint64_t mask = capacity_ - 1;
        std::uint64_t head = head_.load(std::memory_order_acquire);
        for (;;) {
            const std::uint64_t tail = tail_.load(std::memory_order_acquire);
            const auto taken = static_cast<std::size_t>(std::min<std::uint64_t>(count, tail - head));
            for (std::size_t i = 0; i < taken; ++i) {
                out[i] = unpack(slots_[(head + i) & mask].load(std::memory_order_relaxed));
            }
            // On failure `head` holds the producer's new head: copy again from there.
            if (head_.compare_exchange_weak(head, head + taken, std::memory_order_acq_rel,
                                            std::memory_order_acquire)) {
                return taken;
            }
        }
    }

    // Frames ever pushed; the consumer's count of frames ever taken is
    // pushed_total() - size().
    [[nodiscard]] std::uint64_t pushed_total() const {
        return tail_.load(std::memory_order_acquire);
    }

    // Test support: calls `hook(context)` before each frame push_back writes
    // and once before it publishes them. Set with no push running.
    void set_push_hook(RingPushHook hook, void* context) {
        push_hook_ = hook;
        push_hook_context_ = context;
    }

  private:
    static std::uint32_t pack(std::int16_t left, std::int16_t right) {
        return static_cast<std::uint32_t>(static_cast<std::uint16_t>(left)) |
               (static_cast<std::uint32_t>(static_cast<std::uint16_t>(right)) << 16);
    }
    static StereoFrame unpack(std::uint32_t word) {
        return {static_cast<std::int16_t>(static_cast<std::uint16_t>(word & 0xFFFFu)),
                static_cast<std::int16_t>(static_cast<std::uint16_t>(word >> 16))};
    }

    // Sized with the consumer kept out; read by both sides afterwards.
    std::unique_ptr<std::atomic<std::uint32_t>[]> slots_;
    std::size_t capacity_ = 0;
    // Written by the producer only (release), read by both.
    std::atomic<std::uint64_t> tail_{0};
    // Moved forward by the consumer (after a pop) and by the producer (when it
    // drops), always with a compare-and-swap.
    std::atomic<std::uint64_t> head_{0};
    // Test support; fixed while pushes run.
    RingPushHook push_hook_ = nullptr;
    void* push_hook_context_ = nullptr;
};

}  // namespace lk
