// The RAR 1.5 method (unpack version 15).
#include "rar/rar3/methods.h"

namespace kz::rar::rar3 {

Result<MethodStep> begin_member15(Decoder::RunCtx&, bool, bool) { return std::unexpected(Error::Unsupported); }
Result<MethodStep> decode15(Decoder::RunCtx&, std::uint64_t, bool, bool) { return std::unexpected(Error::Unsupported); }

}  // namespace kz::rar::rar3
