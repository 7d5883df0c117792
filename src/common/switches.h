#pragma once
// Environment switches that turn on diagnostic lines on standard error or tune the GPU derivation of
// fit images. The process environment is read once, at the first call of switches() (from any
// thread), and the values hold for the life of the process: later changes of the environment are
// not seen. Every switch is off, or at its default, when its variable is absent.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/utf8.h"

namespace kz {

// The raw bytes of an environment variable, or nothing when it is not set.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

struct Switches {
    bool sharp_diag = false;            // KZ_SHARP_DIAG present: "[sharp-diag]" lines
    bool trace = false;                 // KZ_TRACE present: per-frame draw trace, video session lines
    bool door_diag = false;             // KZ_DOOR_DIAG present: "[door-diag]" lines
    bool perf = false;                  // KZ_PERF present: "[perf]" timing lines
    bool gpu_derive = true;             // KZ_SCALE_POLICY: exactly "cpu" turns GPU derivation off
    bool thumb_diag = false;            // KZ_THUMB_DIAG: text, on unless exactly "0"
    std::int32_t derive_mip_bias = -1;  // KZ_DERIVE_MIP_BIAS: signed integer in -2..1
    std::uint32_t derive_kernel = 3;    // KZ_DERIVE_KERNEL: 2 or 3
};

// The switches as the given environment sets them. Tests pass their own lookup.
Switches read_switches(const EnvLookup& lookup);

// The real process environment, through getenv.
std::optional<std::string> process_env(const char* name);

// The switches of this process, read from its environment on the first call.
const Switches& switches();

// Value rules shared by every switch, including those read outside the table above.
// A text value must be valid UTF-8 (is_utf8); one that is not counts as absent.
std::optional<std::string_view> env_text(const std::optional<std::string>& raw);
// An optional sign ("-" only for the signed form) and one or more decimal digits, nothing else;
// a lone sign, an empty value, any other byte or an overflow gives nothing.
std::optional<std::int32_t> parse_env_i32(std::string_view text);
std::optional<std::uint32_t> parse_env_u32(std::string_view text);

// The readers each module calls, one per switch.
namespace app_core_impl {
inline bool sharp_diag() { return switches().sharp_diag; }
inline bool kz_trace() { return switches().trace; }
inline bool door_diag() { return switches().door_diag; }
}  // namespace app_core_impl
namespace perf {
inline bool env_enabled() { return switches().perf; }
}  // namespace perf
namespace engine {
inline bool gpu_derive_enabled() { return switches().gpu_derive; }
inline std::int32_t derive_mip_bias() { return switches().derive_mip_bias; }
inline std::uint32_t derive_kernel() { return switches().derive_kernel; }
}  // namespace engine
namespace thumbs {
inline bool thumb_diag() { return switches().thumb_diag; }
}  // namespace thumbs

}  // namespace kz
