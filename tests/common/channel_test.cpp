/*
 * Exercises the sender and receiver halves made by kz::channel and kz::bounded_channel. Messages
 * travel from any copy of the sender through a shared queue to the one receiver, and dropping
 * either half is how the other learns of the end. With the senders gone, the receiver first drains
 * what is queued; with the receiver gone, queued messages are destroyed and sends fail, handing
 * their value back. The tests drop a half by moving it into a variable that dies at once.
 */
#include "common/channel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

TEST(Channel, DeliversInOrderThenReportsTheSendersGone) {
    auto [tx, rx] = kz::channel<int>();
    EXPECT_EQ(rx.try_recv().error(), kz::TryRecvError::Empty);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(tx.send(i));
    {
        auto copy = tx;  // a second sender keeps the channel open after the first goes
        { auto gone = std::move(tx); }
        EXPECT_FALSE(rx.is_disconnected());
        ASSERT_TRUE(copy.send(3));
    }
    // True even though four messages still wait: this reports on the senders, not on the queue.
    EXPECT_TRUE(rx.is_disconnected());
    // Messages sent before the senders went are still delivered, then the end is visible.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(rx.try_recv().value(), i);
    EXPECT_EQ(rx.try_recv().error(), kz::TryRecvError::Disconnected);
    EXPECT_FALSE(rx.recv());
    EXPECT_EQ(rx.recv_for(1ms).error(), kz::RecvTimeoutError::Disconnected);
}

TEST(Channel, DroppingTheReceiverReleasesQueuedMessagesAndFailsSends) {
    // The use count shows how many messages are alive: this pointer plus two queued copies make 3,
    // and it falls back to 1 when the queue is destroyed.
    auto payload = std::make_shared<int>(7);
    auto [tx, rx] = kz::channel<std::shared_ptr<int>>();
    ASSERT_TRUE(tx.send(payload));
    ASSERT_TRUE(tx.send(payload));
    EXPECT_EQ(payload.use_count(), 3);
    EXPECT_FALSE(tx.is_disconnected());
    { auto gone = std::move(rx); }
    EXPECT_EQ(payload.use_count(), 1) << "queued messages must die with the receiver";
    EXPECT_TRUE(tx.is_disconnected());
    auto sent = tx.send(payload);
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().value, payload) << "a failed send hands its value back";
}

TEST(Channel, WaitsForAMessageOrTheEnd) {
    auto [tx, rx] = kz::channel<std::string>();
    EXPECT_EQ(rx.recv_for(1ms).error(), kz::RecvTimeoutError::Timeout);
    // Moving tx into the thread leaves no sender here. If this scope kept one, the second recv
    // below would wait forever.
    std::thread producer([tx = std::move(tx)]() mutable {
        ASSERT_TRUE(tx.send("hello"));
        // tx dies here: the receiver's second wait must end.
    });
    EXPECT_EQ(rx.recv().value(), "hello");
    EXPECT_FALSE(rx.recv());
    producer.join();
}

TEST(BoundedChannel, HoldsItsCapacityAndWakesBlockedSenders) {
    auto [tx, rx] = kz::bounded_channel<int>(2);
    ASSERT_TRUE(tx.try_send(1));
    ASSERT_TRUE(tx.try_send(2));
    auto full = tx.try_send(3);
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error().kind, kz::TrySendError<int>::Kind::Full);
    EXPECT_EQ(full.error().value, 3);

    // A blocked send completes once the receiver makes room.
    std::thread blocked([&tx = tx] { EXPECT_TRUE(tx.send(3)); });
    // Whether the thread is already waiting or has not yet called send, taking 1 frees the slot
    // that 3 needs.
    EXPECT_EQ(rx.recv().value(), 1);
    // The join comes before the try_recv calls because they do not wait: 3 must already be queued.
    blocked.join();
    EXPECT_EQ(rx.try_recv().value(), 2);
    EXPECT_EQ(rx.try_recv().value(), 3);
}

TEST(BoundedChannel, BlockedSenderFailsWhenTheReceiverGoes) {
    auto [tx, rx] = kz::bounded_channel<int>(0);  // capacity 0 is taken as 1
    ASSERT_TRUE(tx.send(1));
    std::atomic<bool> failed{false};
    // The send may be waiting on the full queue or may start after the receiver has gone. Both
    // must fail and return 2, so the test needs no timing.
    std::thread blocked([&tx = tx, &failed] {
        auto r = tx.send(2);
        failed = !r && r.error().value == 2;
    });
    { auto gone = std::move(rx); }
    blocked.join();
    EXPECT_TRUE(failed);
    EXPECT_EQ(tx.try_send(3).error().kind, kz::TrySendError<int>::Kind::Disconnected);
}

TEST(Channel, ManySendersKeepTheirOwnOrder) {
    constexpr int kSenders = 4;
    constexpr int kEach = 20000;
    // Capacity 0 is this loop's mark for kz::channel; passed to bounded_channel it would mean a
    // capacity of 1.
    for (std::size_t capacity : {std::size_t{0}, std::size_t{16}}) {
        SCOPED_TRACE(capacity == 0 ? "unbounded" : "bounded");
        auto [tx, rx] = capacity == 0 ? kz::channel<std::pair<int, int>>()
                                      : kz::bounded_channel<std::pair<int, int>>(capacity);
        std::vector<std::thread> threads;
        for (int s = 0; s < kSenders; ++s)
            threads.emplace_back([s, tx]() mutable {
                for (int i = 0; i < kEach; ++i) ASSERT_TRUE(tx.send({s, i}));
            });
        { auto gone = std::move(tx); }
        std::vector<int> next(kSenders, 0);
        int total = 0;
        while (auto m = rx.recv()) {
            // next holds the number expected from each sender. Messages of different senders may
            // interleave freely, but a lost, repeated or reordered one breaks its sender's count.
            ASSERT_EQ(m->second, next[m->first]) << "sender " << m->first;
            ++next[m->first];
            ++total;
        }
        for (auto& t : threads) t.join();
        EXPECT_EQ(total, kSenders * kEach);
    }
}

}  // namespace
