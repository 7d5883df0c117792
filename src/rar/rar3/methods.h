#pragma once
// The decoding loops of the three methods rar3::Decoder carries, private to its .cpp files. Each
// decodes into the context's window until the member's output reaches `limit`, the member ends, or
// (while `ended` is clear) too little input is buffered to finish the next step.

#include <cstdint>
#include <span>

#include "rar/rar3/run_ctx.h"

namespace kz::rar::rar3 {

enum class MethodStep : std::uint8_t { Limit, NeedInput, End, Switch };

[[nodiscard]] Result<MethodStep> begin_member29(Decoder::RunCtx& c, bool ended);
[[nodiscard]] Result<MethodStep> decode29(Decoder::RunCtx& c, std::uint64_t limit, bool solid, bool ended,
                                          std::span<const std::uint8_t> input);

[[nodiscard]] Result<MethodStep> begin_member20(Decoder::RunCtx& c, bool solid, bool ended);
[[nodiscard]] Result<MethodStep> decode20(Decoder::RunCtx& c, std::uint64_t limit, bool solid, bool ended);

[[nodiscard]] Result<MethodStep> begin_member15(Decoder::RunCtx& c, bool solid, bool ended);
[[nodiscard]] Result<MethodStep> decode15(Decoder::RunCtx& c, std::uint64_t limit, bool solid, bool ended);

}  // namespace kz::rar::rar3
