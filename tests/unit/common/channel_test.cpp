/*
 * Checks the channel types: ordered delivery across threads, closing when every sender or the
 * receiver is gone, bounded capacity, timed receives, oneshots and ChannelCloser. A channel closes
 * when all its senders are destroyed, when the receiver calls close, or when any closer is used.
 * After closing, blocking receives return nullopt, try_recv reports closed and sends are refused.
 * try_send_or_keep moves a value out only when it was queued. A refused value stays with the
 * caller.
 */
#include "common/channel.hpp"

#include <deque>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

namespace lk {
namespace {

TEST(Channel, DeliversInOrderAcrossThreadsAndClosesWhenSendersAreGone) {
    auto [sender, receiver] = make_channel<int>();
    // The only sender is moved into the producer, so the channel closes once the thread ends and
    // its lambda is destroyed.
    std::thread producer([tx = std::move(sender)]() mutable {
        for (int i = 0; i < 1000; ++i) {
            ASSERT_TRUE(tx.send(i));
        }
    });
    for (int i = 0; i < 1000; ++i) {
        EXPECT_EQ(receiver.recv(), i);
    }
    producer.join();
    // Every value was taken and the producer's sender is gone, so recv returns nullopt instead of
    // blocking.
    EXPECT_EQ(receiver.recv(), std::nullopt);
    int out = 0;
    EXPECT_EQ(receiver.try_recv(out), RecvStatus::closed);
}

TEST(Channel, SenderSeesAGoneReceiver) {
    auto [sender, receiver] = make_channel<int>();
    // Closing from the receiver side is seen by the sender without any value being sent.
    receiver.close();
    EXPECT_EQ(sender.try_send(1), SendStatus::closed);
    EXPECT_TRUE(sender.is_closed());
}

TEST(Channel, WhatWasNotQueuedIsKeptAndWhatWasLeftIsHandedBack) {
    auto [sender, receiver] = make_channel<std::unique_ptr<int>>();
    auto first = std::make_unique<int>(1);
    // try_send_or_keep takes its argument by reference and moves from it only on success.
    EXPECT_EQ(sender.try_send_or_keep(first), SendStatus::sent);
    EXPECT_EQ(first, nullptr) << "a queued value is taken";
    EXPECT_TRUE(sender.send(std::make_unique<int>(2)));

    // close_and_take hands back what was still queued, in send order, and closes the channel for
    // later sends.
    std::deque<std::unique_ptr<int>> left = receiver.close_and_take();
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(*left[0], 1);
    EXPECT_EQ(*left[1], 2);

    auto late = std::make_unique<int>(3);
    EXPECT_EQ(sender.try_send_or_keep(late), SendStatus::closed);
    ASSERT_NE(late, nullptr) << "a value the closed channel refused stays with the caller";
    EXPECT_EQ(*late, 3);

    // With capacity 1, the late value fills the queue and moves out of late, so the next
    // try_send_or_keep meets a full channel.
    auto [bounded, bounded_receiver] = make_bounded_channel<std::unique_ptr<int>>(1);
    EXPECT_EQ(bounded.try_send_or_keep(late), SendStatus::sent);
    auto full = std::make_unique<int>(4);
    EXPECT_EQ(bounded.try_send_or_keep(full), SendStatus::full);
    EXPECT_NE(full, nullptr) << "a full channel leaves the value too";
}

TEST(Channel, BoundedChannelDropsWhenFull) {
    auto [sender, receiver] = make_bounded_channel<int>(2);
    EXPECT_EQ(sender.try_send(1), SendStatus::sent);
    EXPECT_EQ(sender.try_send(2), SendStatus::sent);
    EXPECT_EQ(sender.try_send(3), SendStatus::full);
    int out = 0;
    EXPECT_EQ(receiver.try_recv(out), RecvStatus::received);
    EXPECT_EQ(out, 1);
    // Receiving one value freed a slot, so the bounded channel accepts again.
    EXPECT_EQ(sender.try_send(4), SendStatus::sent);
}

TEST(Channel, TimedReceiveTimesOutWhileSendersLive) {
    auto [sender, receiver] = make_channel<int>();
    int out = 0;
    EXPECT_EQ(receiver.recv_for(out, std::chrono::milliseconds(5)), RecvStatus::timed_out);
    // Dropping the only sender turns the next timed wait from timed_out into closed at once.
    sender.reset();
    EXPECT_EQ(receiver.recv_for(out, std::chrono::milliseconds(5)), RecvStatus::closed);
}

// A third thread closes a channel whose sender is kept elsewhere (a stuck
// thread that holds a reply slot): the waiting receiver wakes as "closed",
// queued values are dropped at once, and later sends are refused.
TEST(Channel, ACloserEndsTheWaitAndDropsWhatWasQueued) {
    auto [sender, receiver] = make_oneshot<int>();
    const ChannelCloser closer = sender.closer();
    std::thread waiter([&] {
        // The sender lives on: only the closer can end this wait.
        EXPECT_EQ(receiver.recv(), std::nullopt);
        int out = 0;
        EXPECT_EQ(receiver.try_recv(out), RecvStatus::closed);
    });
    // The pause lets the waiter reach its blocking recv first, so close has to wake a waiting
    // receiver.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    closer.close();
    waiter.join();
    EXPECT_FALSE(sender.send(1)) << "a closed channel refuses a late value";

    // What is still queued when the closer runs goes with it.
    auto [other_sender, other_receiver] = make_channel<std::shared_ptr<int>>();
    auto held = std::make_shared<int>(4);
    ASSERT_TRUE(other_sender.send(held));
    other_sender.closer().close();
    // A use_count of 1 shows the channel released its copy at close, while the receiver still
    // exists.
    EXPECT_EQ(held.use_count(), 1) << "the queued copy was dropped";
    EXPECT_EQ(other_receiver.recv(), std::nullopt);

    // A closer outlives its channel harmlessly.
    ChannelCloser late;
    {
        auto [gone_sender, gone_receiver] = make_oneshot<int>();
        late = gone_sender.closer();
        EXPECT_FALSE(late.expired());
    }
    EXPECT_TRUE(late.expired());
    // Closing through an expired closer must do nothing, with the channel already destroyed.
    late.close();
}

TEST(Oneshot, ValueOrDroppedSenderIsObservable) {
    {
        auto [sender, receiver] = make_oneshot<std::string>();
        std::thread([tx = std::move(sender)]() mutable { tx.send("done"); }).join();
        EXPECT_EQ(receiver.recv(), "done");
        // A oneshot yields one value; after it the dropped sender makes the next recv return
        // nullopt.
        EXPECT_EQ(receiver.recv(), std::nullopt);
    }
    {
        auto [sender, receiver] = make_oneshot<std::string>();
        std::thread([tx = std::move(sender)]() mutable { (void)tx; }).join();
        EXPECT_EQ(receiver.recv(), std::nullopt);  // dropped without a value
    }
}

}  // namespace
}  // namespace lk
