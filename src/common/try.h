#pragma once
// The error path of a std::expected in one macro: KZ_TRY(expr) yields the value of expr, or returns its
// error from the enclosing function (which must return a std::expected with a compatible error type).
//
//     auto width = KZ_TRY(in.u32_le());

#include <expected>
#include <utility>

#define KZ_TRY(expr)                                                                \
    ({                                                                              \
        auto&& kz_try_result = (expr);                                              \
        if (!kz_try_result) [[unlikely]]                                            \
            return std::unexpected(std::move(kz_try_result).error());               \
        *std::move(kz_try_result);                                                  \
    })

// KZ_TRY_VOID(expr) for a std::expected<void, E>.
#define KZ_TRY_VOID(expr)                                                           \
    do {                                                                            \
        auto&& kz_try_result = (expr);                                              \
        if (!kz_try_result) [[unlikely]]                                            \
            return std::unexpected(std::move(kz_try_result).error());               \
    } while (0)
