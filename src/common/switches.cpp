/*
 * Turns environment variables into one Switches value for the whole process. read_switches takes
 * its lookup as a parameter and passes text values through env_text, and numbers on to the strict
 * parsers; switches runs it over process_env and keeps the result. A number that does not parse or
 * is out of range leaves its field as Switches initialises it.
 */
#include "common/switches.h"

#include <cstdlib>
#include <limits>

namespace kz {

std::optional<std::string_view> env_text(const std::optional<std::string>& raw) {
    if (!raw || !is_utf8(*raw)) return std::nullopt;
    // The view points into raw, so callers keep the looked-up value in a named local while they
    // use the text.
    return std::string_view(*raw);
}

namespace {

// Magnitude of an unsigned decimal with an optional sign already removed; nothing past `limit`.
std::optional<std::uint64_t> parse_digits(std::string_view digits, std::uint64_t limit) {
    if (digits.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // Testing after each digit keeps value within limit, so with the 32-bit limits passed here
        // the next multiplication by 10 cannot overflow 64 bits, however long the text.
        if (value > limit) return std::nullopt;
    }
    return value;
}

}  // namespace

std::optional<std::int32_t> parse_env_i32(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // -2147483648 is one further from zero than the largest positive value.
    const std::uint64_t limit = std::uint64_t{std::numeric_limits<std::int32_t>::max()} + (negative ? 1 : 0);
    auto magnitude = parse_digits(text, limit);
    if (!magnitude) return std::nullopt;
    // Negated in 64 bits because the magnitude 2147483648 does not fit a positive int32.
    return negative ? static_cast<std::int32_t>(-static_cast<std::int64_t>(*magnitude))
                    : static_cast<std::int32_t>(*magnitude);
}

std::optional<std::uint32_t> parse_env_u32(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    auto value = parse_digits(text, std::numeric_limits<std::uint32_t>::max());
    if (!value) return std::nullopt;
    return static_cast<std::uint32_t>(*value);
}

Switches read_switches(const EnvLookup& lookup) {
    Switches s;
    // Presence alone counts for these four: even "0" switches them on.
    s.sharp_diag = lookup("KZ_SHARP_DIAG").has_value();
    s.trace = lookup("KZ_TRACE").has_value();
    s.door_diag = lookup("KZ_DOOR_DIAG").has_value();
    s.perf = lookup("KZ_PERF").has_value();

    auto scale_policy = lookup("KZ_SCALE_POLICY");
    auto policy = env_text(scale_policy);
    // Only the exact text "cpu" turns this off; unset, unreadable or other values leave it on.
    s.gpu_derive = !(policy && *policy == "cpu");

    auto thumb = lookup("KZ_THUMB_DIAG");
    auto thumb_text = env_text(thumb);
    // Unlike the flags above, "0" means off here, as does text that is not UTF-8.
    s.thumb_diag = thumb_text && *thumb_text != "0";

    auto bias_raw = lookup("KZ_DERIVE_MIP_BIAS");
    if (auto text = env_text(bias_raw)) {
        auto bias = parse_env_i32(*text);
        if (bias && *bias >= -2 && *bias <= 1) s.derive_mip_bias = *bias;
    }

    auto kernel_raw = lookup("KZ_DERIVE_KERNEL");
    if (auto text = env_text(kernel_raw)) {
        auto kernel = parse_env_u32(*text);
        if (kernel && (*kernel == 2 || *kernel == 3)) s.derive_kernel = *kernel;
    }
    return s;
}

std::optional<std::string> process_env(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
}

// The environment is read at the first call, so a variable changed afterwards has no effect.
const Switches& switches() {
    static const Switches s = read_switches(process_env);  // built once, thread-safe, then immutable
    return s;
}

}  // namespace kz
