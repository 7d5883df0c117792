#pragma once
// The channel every worker of the system reports over: many senders, one receiver, first in first out.
//
//     auto [tx, rx] = kz::channel<Outcome>();        // unbounded: send never blocks
//     auto [tx, rx] = kz::bounded_channel<Job>(4);   // send blocks while 4 messages wait
//
// Either side can tell that the other is gone. When the last Sender is destroyed the receiver still gets
// every message already queued, then reads "disconnected". When the Receiver is destroyed, the messages
// still queued are destroyed at once (so whatever they hold, a budget or a file, is released), blocked
// senders wake, and every later send fails and hands its value back.
//
// Senders are copyable (each copy counts as one more sender); the Receiver is move-only. Every member
// may be called from any thread. A default-constructed or moved-from endpoint is disconnected.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <utility>

namespace kz {

// A send failed because the receiving side is gone; the value comes back unsent.
template <class T>
struct [[nodiscard]] SendError {
    T value;
};

// A non-blocking send on a bounded channel failed; the value comes back unsent.
template <class T>
struct [[nodiscard]] TrySendError {
    enum class Kind : std::uint8_t {
        Full,          // the channel holds its capacity; the receiver is still there
        Disconnected,  // the receiving side is gone
    };
    Kind kind;
    T value;
};

enum class [[nodiscard]] TryRecvError : std::uint8_t {
    Empty,         // nothing queued now, but a sender is still there
    Disconnected,  // nothing queued and every sender is gone: nothing will ever come
};

enum class [[nodiscard]] RecvTimeoutError : std::uint8_t {
    Timeout,       // nothing arrived in time; a sender is still there
    Disconnected,  // nothing queued and every sender is gone
};

// A blocking receive ended because nothing is queued and every sender is gone.
struct [[nodiscard]] RecvError {};

namespace channel_detail {

template <class T>
struct State {
    explicit State(std::size_t cap) : capacity(cap) {}

    std::mutex mu;
    std::condition_variable readable;  // waited on by the receiver; signalled by send and by the last sender
    std::condition_variable writable;  // waited on by blocked senders; signalled by receive and receiver drop
    std::deque<T> queue;               // guarded by mu
    std::size_t senders = 1;           // guarded by mu
    bool receiver_alive = true;        // guarded by mu
    const std::size_t capacity;        // 0: unbounded
};

}  // namespace channel_detail

template <class T>
class Receiver;

template <class T>
class Sender {
public:
    Sender() = default;  // disconnected
    Sender(const Sender& other) : state_(other.state_) { retain(); }
    Sender(Sender&& other) noexcept = default;
    Sender& operator=(const Sender& other) {
        if (this != &other) {
            release();
            state_ = other.state_;
            retain();
        }
        return *this;
    }
    Sender& operator=(Sender&& other) noexcept {
        if (this != &other) {
            release();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    ~Sender() { release(); }

    // Queues the value. On a bounded channel, waits while it is full. Fails, handing the value back,
    // when the receiving side is gone (also when it goes while this send waits).
    [[nodiscard]] std::expected<void, SendError<T>> send(T value) {
        if (!state_) return std::unexpected(SendError<T>{std::move(value)});
        std::unique_lock lock(state_->mu);
        if (state_->capacity != 0) {
            state_->writable.wait(lock, [&] {
                return !state_->receiver_alive || state_->queue.size() < state_->capacity;
            });
        }
        if (!state_->receiver_alive) return std::unexpected(SendError<T>{std::move(value)});
        state_->queue.push_back(std::move(value));
        lock.unlock();
        state_->readable.notify_one();
        return {};
    }

    // Queues the value without waiting: fails with Full when a bounded channel is at capacity.
    [[nodiscard]] std::expected<void, TrySendError<T>> try_send(T value) {
        using Kind = typename TrySendError<T>::Kind;
        if (!state_) return std::unexpected(TrySendError<T>{Kind::Disconnected, std::move(value)});
        std::unique_lock lock(state_->mu);
        if (!state_->receiver_alive) return std::unexpected(TrySendError<T>{Kind::Disconnected, std::move(value)});
        if (state_->capacity != 0 && state_->queue.size() >= state_->capacity)
            return std::unexpected(TrySendError<T>{Kind::Full, std::move(value)});
        state_->queue.push_back(std::move(value));
        lock.unlock();
        state_->readable.notify_one();
        return {};
    }

    // True once the receiving side is gone: every later send fails.
    bool is_disconnected() const {
        if (!state_) return true;
        std::lock_guard lock(state_->mu);
        return !state_->receiver_alive;
    }

private:
    template <class U>
    friend std::pair<Sender<U>, Receiver<U>> make_channel(std::size_t capacity);

    explicit Sender(std::shared_ptr<channel_detail::State<T>> state) : state_(std::move(state)) {}

    void retain() {
        if (!state_) return;
        std::lock_guard lock(state_->mu);
        ++state_->senders;
    }
    void release() {
        if (!state_) return;
        bool last;
        {
            std::lock_guard lock(state_->mu);
            last = --state_->senders == 0;
        }
        // A receiver blocked on an empty queue must learn that nothing more will come.
        if (last) state_->readable.notify_all();
        state_.reset();
    }

    std::shared_ptr<channel_detail::State<T>> state_;
};

template <class T>
class Receiver {
public:
    Receiver() = default;  // disconnected
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept {
        if (this != &other) {
            close();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() { close(); }

    // The oldest queued message, without waiting.
    [[nodiscard]] std::expected<T, TryRecvError> try_recv() {
        if (!state_) return std::unexpected(TryRecvError::Disconnected);
        std::unique_lock lock(state_->mu);
        if (state_->queue.empty())
            return std::unexpected(state_->senders == 0 ? TryRecvError::Disconnected : TryRecvError::Empty);
        return pop(lock);
    }

    // The oldest message, waiting for one while a sender is still there.
    [[nodiscard]] std::expected<T, RecvError> recv() {
        if (!state_) return std::unexpected(RecvError{});
        std::unique_lock lock(state_->mu);
        state_->readable.wait(lock, [&] { return !state_->queue.empty() || state_->senders == 0; });
        if (state_->queue.empty()) return std::unexpected(RecvError{});
        return pop(lock);
    }

    // The oldest message, waiting at most until the deadline.
    template <class Clock, class Duration>
    [[nodiscard]] std::expected<T, RecvTimeoutError> recv_until(
        const std::chrono::time_point<Clock, Duration>& deadline) {
        if (!state_) return std::unexpected(RecvTimeoutError::Disconnected);
        std::unique_lock lock(state_->mu);
        const bool ready = state_->readable.wait_until(
            lock, deadline, [&] { return !state_->queue.empty() || state_->senders == 0; });
        if (!state_->queue.empty()) return pop(lock);
        return std::unexpected(ready ? RecvTimeoutError::Disconnected : RecvTimeoutError::Timeout);
    }

    template <class Rep, class Period>
    [[nodiscard]] std::expected<T, RecvTimeoutError> recv_for(const std::chrono::duration<Rep, Period>& timeout) {
        return recv_until(std::chrono::steady_clock::now() + timeout);
    }

    // True once every sender is gone. Messages sent before may still be queued: drain with try_recv.
    bool is_disconnected() const {
        if (!state_) return true;
        std::lock_guard lock(state_->mu);
        return state_->senders == 0;
    }

    // Messages queued now.
    std::size_t size() const {
        if (!state_) return 0;
        std::lock_guard lock(state_->mu);
        return state_->queue.size();
    }

private:
    template <class U>
    friend std::pair<Sender<U>, Receiver<U>> make_channel(std::size_t capacity);

    explicit Receiver(std::shared_ptr<channel_detail::State<T>> state) : state_(std::move(state)) {}

    T pop(std::unique_lock<std::mutex>& lock) {
        T value = std::move(state_->queue.front());
        state_->queue.pop_front();
        const bool bounded = state_->capacity != 0;
        lock.unlock();
        if (bounded) state_->writable.notify_one();
        return value;
    }

    void close() {
        if (!state_) return;
        std::deque<T> orphans;
        {
            std::lock_guard lock(state_->mu);
            state_->receiver_alive = false;
            orphans.swap(state_->queue);
        }
        state_->writable.notify_all();
        state_.reset();
        // `orphans` dies here, outside the lock: a message's destructor may take locks of its own.
    }

    std::shared_ptr<channel_detail::State<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel(std::size_t capacity) {
    auto state = std::make_shared<channel_detail::State<T>>(capacity);
    return {Sender<T>(state), Receiver<T>(state)};
}

// An unbounded channel: send never waits.
template <class T>
std::pair<Sender<T>, Receiver<T>> channel() {
    return make_channel<T>(0);
}

// A channel holding at most `capacity` messages (at least 1): send waits while it is full.
template <class T>
std::pair<Sender<T>, Receiver<T>> bounded_channel(std::size_t capacity) {
    return make_channel<T>(capacity == 0 ? 1 : capacity);
}

}  // namespace kz
