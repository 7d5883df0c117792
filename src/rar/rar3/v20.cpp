// The RAR 2.0 method (unpack versions 20 and 26).
#include "rar/rar3/methods.h"

namespace kz::rar::rar3 {

Result<MethodStep> begin_member20(Decoder::RunCtx&, bool, bool) { return std::unexpected(Error::Unsupported); }
Result<MethodStep> decode20(Decoder::RunCtx&, std::uint64_t, bool, bool) { return std::unexpected(Error::Unsupported); }

}  // namespace kz::rar::rar3
