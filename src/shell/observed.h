#pragma once
// An observed property of the core model: views watch it and hear of a write only when the value
// changed (compared with ==). Row lists and image caches, which are rebuilt wholesale, use
// `set_always`, which tells the watchers on every write. GUI thread only.

#include <functional>
#include <utility>
#include <vector>

namespace kz::shell {

template <class T>
class Observed {
public:
    Observed() = default;
    explicit Observed(T initial) : value_(std::move(initial)) {}
    Observed(const Observed&) = delete;
    Observed& operator=(const Observed&) = delete;

    const T& get() const { return value_; }
    operator const T&() const { return value_; }

    // Stores the value; tells the watchers and answers true only when it differs.
    bool set(T value) {
        if (value == value_) return false;
        value_ = std::move(value);
        notify();
        return true;
    }
    void set_always(T value) {
        value_ = std::move(value);
        notify();
    }

    // A watcher stays until `unwatch` with the number this returns.
    int watch(std::function<void()> on_change) {
        watchers_.emplace_back(++last_id_, std::move(on_change));
        return last_id_;
    }
    void unwatch(int id) {
        std::erase_if(watchers_, [id](const auto& w) { return w.first == id; });
    }

private:
    void notify() {
        // A watcher may add or remove watchers; call the ones present now, by copy.
        const auto watchers = watchers_;
        for (const auto& [id, fn] : watchers) fn();
    }

    T value_{};
    std::vector<std::pair<int, std::function<void()>>> watchers_;
    int last_id_ = 0;
};

}  // namespace kz::shell
