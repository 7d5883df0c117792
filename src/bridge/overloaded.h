#pragma once
// A visitor made of lambdas, one per alternative, for std::visit over the effect and outcome variants.

namespace kz::bridge {

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};

}  // namespace kz::bridge
