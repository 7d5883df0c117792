#pragma once
// A handle over a headless engine with a clock the test moves by hand, and helpers to drain effects.

#include <chrono>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "bridge/app_core_handle.h"

namespace kz::bridge::testing {

class HandleTest : public ::testing::Test {
protected:
    HandleTest() : handle_(engine::AppCore::headless(800, 600, 1.0f), [this] { return now_; }) {}

    // Every effect waiting, in order.
    std::vector<CoreEffectFfi> drain() {
        std::vector<CoreEffectFfi> out;
        while (auto e = handle_.next_effect()) out.push_back(std::move(*e));
        return out;
    }
    std::vector<CoreEffectFfi::Case> drain_cases() {
        std::vector<CoreEffectFfi::Case> out;
        for (auto& e : drain()) out.push_back(e.case_of());
        return out;
    }
    engine::AppCore& core() { return handle_.core(); }
    void advance(std::chrono::milliseconds ms) { now_ += ms; }

    engine::Instant now_ = engine::Instant{} + std::chrono::hours(1);
    AppCoreHandle handle_;
};

}  // namespace kz::bridge::testing
