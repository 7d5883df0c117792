#pragma once
// Progress of one archive open, shared between the thread that loads it and the user interface. The
// values are advisory, so every access is relaxed; the loader polls the cancel flag between entries or
// blocks. Once cancelled, a progress stays cancelled.

#include <atomic>
#include <cstdint>
#include <memory>

namespace kz::source {

struct ProgressInner {
    std::atomic<std::uint64_t> done_bytes{0};   // archive bytes processed so far
    std::atomic<std::uint64_t> total_bytes{0};  // bytes expected in all; 0 until known
    std::atomic<std::uint8_t> cancel{0};        // set to request cancellation
    std::atomic<bool> password_checked{false};  // an entry decrypted with the password and checked
};

class OpenProgress {
public:
    // A fresh progress: both counters 0, not cancelled. Copies share the same block.
    OpenProgress() : inner_(std::make_shared<ProgressInner>()) {}

    std::uint64_t done() const { return inner_->done_bytes.load(std::memory_order_relaxed); }
    std::uint64_t total() const { return inner_->total_bytes.load(std::memory_order_relaxed); }
    void add_done(std::uint64_t n) { inner_->done_bytes.fetch_add(n, std::memory_order_relaxed); }
    void set_total(std::uint64_t n) { inner_->total_bytes.store(n, std::memory_order_relaxed); }
    // Both counters back to 0 before another attempt (with another password); the cancel flag stays,
    // the password check does not (it belonged to the previous password).
    void reset_counters() {
        inner_->done_bytes.store(0, std::memory_order_relaxed);
        inner_->total_bytes.store(0, std::memory_order_relaxed);
        inner_->password_checked.store(false, std::memory_order_relaxed);
    }
    // Set by a loader once data encrypted with the attempt's password decrypted and passed its check:
    // only that proves a password right before the open is over (bytes done do not).
    void mark_password_checked() const { inner_->password_checked.store(true, std::memory_order_relaxed); }
    bool password_checked() const { return inner_->password_checked.load(std::memory_order_relaxed); }
    // done / total in 0..1; 0 while the total is unknown.
    float fraction() const;

    void request_cancel() { inner_->cancel.store(1, std::memory_order_relaxed); }
    bool is_cancelled() const { return inner_->cancel.load(std::memory_order_relaxed) != 0; }

    const std::shared_ptr<ProgressInner>& inner() const { return inner_; }

private:
    std::shared_ptr<ProgressInner> inner_;
};

}  // namespace kz::source
