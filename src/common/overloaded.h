#pragma once
// A visitor made of lambdas, one per alternative, for std::visit over the engine's variants.

namespace kz {

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;  // clang 16 does not deduce aggregate bases by itself

}  // namespace kz
