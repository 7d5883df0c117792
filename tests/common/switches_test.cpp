/*
 * Checks how environment variables turn into Switches, along with the integer parsers and the
 * UTF-8 check. The tests of read_switches hand it a lookup built from a map, so variables set in
 * the shell that runs them cannot change a result. Tables pair a variable and value with the
 * expected fields, and SCOPED_TRACE names the row that failed. Only the last test works on the
 * real process environment, because it is about values kept after their first read.
 */
#include "common/switches.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>

namespace kz {
namespace {

// An environment holding exactly the given variables.
EnvLookup env(std::map<std::string, std::string> vars) {
    // The lambda owns the map, so the lookup outlives the call. A missing name gives nullopt and
    // an empty value gives "", a difference the presence switches depend on.
    return [vars = std::move(vars)](const char* name) -> std::optional<std::string> {
        auto it = vars.find(name);
        if (it == vars.end()) return std::nullopt;
        return it->second;
    };
}

TEST(Switches, EmptyEnvironmentGivesDefaults) {
    Switches s = read_switches(env({}));
    EXPECT_FALSE(s.sharp_diag);
    EXPECT_FALSE(s.trace);
    EXPECT_FALSE(s.door_diag);
    EXPECT_FALSE(s.perf);
    EXPECT_TRUE(s.gpu_derive);
    EXPECT_FALSE(s.thumb_diag);
    EXPECT_EQ(s.derive_mip_bias, -1);
    EXPECT_EQ(s.derive_kernel, 3u);
}

TEST(Switches, PresenceSwitchesCountAnyValue) {
    // Even "0", "off" and a byte that is not UTF-8 switch these on; only absence leaves them off.
    for (const char* value : {"", "0", "1", "off", "\xff"}) {
        SCOPED_TRACE(testing::Message() << "value '" << value << "'");
        Switches s = read_switches(
            env({{"KZ_SHARP_DIAG", value}, {"KZ_TRACE", value}, {"KZ_DOOR_DIAG", value}, {"KZ_PERF", value}}));
        EXPECT_TRUE(s.sharp_diag);
        EXPECT_TRUE(s.trace);
        EXPECT_TRUE(s.door_diag);
        EXPECT_TRUE(s.perf);
    }
}

TEST(Switches, TextSwitchesFollowTheirValueRules) {
    // Each row sets one variable, so the other column must show its default. "cpu" has to match
    // exactly, case and spaces included, while "0" is the only readable text that turns thumb_diag
    // off.
    const struct {
        const char* name;
        const char* value;
        bool gpu_derive;
        bool thumb_diag;
    } cases[] = {
        {"KZ_SCALE_POLICY", "cpu", false, false},
        {"KZ_SCALE_POLICY", "CPU", true, false},
        {"KZ_SCALE_POLICY", "cpu ", true, false},
        {"KZ_SCALE_POLICY", "gpu", true, false},
        {"KZ_SCALE_POLICY", "", true, false},
        {"KZ_THUMB_DIAG", "", true, true},
        {"KZ_THUMB_DIAG", "0", true, false},
        {"KZ_THUMB_DIAG", "00", true, true},
        {"KZ_THUMB_DIAG", "1", true, true},
        {"KZ_THUMB_DIAG", "\xc3\x28", true, false},  // not UTF-8: as if absent
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << "='" << c.value << "'");
        Switches s = read_switches(env({{c.name, c.value}}));
        EXPECT_EQ(s.gpu_derive, c.gpu_derive);
        EXPECT_EQ(s.thumb_diag, c.thumb_diag);
    }
}

TEST(Switches, IntegerSwitchesFallBackOnAnythingOutOfRule) {
    // An expected -1 for the bias or 3 for the kernel is the default. Bias -2 and 1 are taken, -3
    // and 2 are not. Cut to 32 bits, 4294967297 would become 1, which a range check alone would
    // let through.
    const struct {
        const char* name;
        const char* value;
        std::int64_t expect;
    } cases[] = {
        {"KZ_DERIVE_MIP_BIAS", "+1", 1},   {"KZ_DERIVE_MIP_BIAS", "1", 1},
        {"KZ_DERIVE_MIP_BIAS", "0", 0},    {"KZ_DERIVE_MIP_BIAS", "-0", 0},
        {"KZ_DERIVE_MIP_BIAS", "-2", -2},  {"KZ_DERIVE_MIP_BIAS", "2", -1},
        {"KZ_DERIVE_MIP_BIAS", "-3", -1},  {"KZ_DERIVE_MIP_BIAS", "abc", -1},
        {"KZ_DERIVE_MIP_BIAS", "", -1},    {"KZ_DERIVE_MIP_BIAS", "-", -1},
        {"KZ_DERIVE_MIP_BIAS", " 1", -1},  {"KZ_DERIVE_MIP_BIAS", "1 ", -1},
        {"KZ_DERIVE_MIP_BIAS", "+-1", -1}, {"KZ_DERIVE_MIP_BIAS", "4294967297", -1},  // overflow must not wrap to 1
        {"KZ_DERIVE_KERNEL", "+2", 2},     {"KZ_DERIVE_KERNEL", "2", 2},
        {"KZ_DERIVE_KERNEL", "4", 3},      {"KZ_DERIVE_KERNEL", "-2", 3},
        {"KZ_DERIVE_KERNEL", "+", 3},      {"KZ_DERIVE_KERNEL", "4294967298", 3},  // overflow must not wrap to 2
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << "='" << c.value << "'");
        Switches s = read_switches(env({{c.name, c.value}}));
        // Widening both fields to 64 bits lets one column hold a negative bias and a kernel size.
        std::int64_t got =
            std::string(c.name) == "KZ_DERIVE_KERNEL" ? std::int64_t{s.derive_kernel} : std::int64_t{s.derive_mip_bias};
        EXPECT_EQ(got, c.expect);
    }
}

TEST(Switches, IntegerParsingKeepsTheFullRange) {
    EXPECT_EQ(parse_env_i32("-2147483648"), INT32_MIN);
    EXPECT_EQ(parse_env_i32("2147483647"), INT32_MAX);
    EXPECT_FALSE(parse_env_i32("2147483648"));
    EXPECT_FALSE(parse_env_i32("-2147483649"));
    EXPECT_EQ(parse_env_u32("4294967295"), UINT32_MAX);
    EXPECT_FALSE(parse_env_u32("4294967296"));
    // A minus sign is refused for unsigned values even before zero, whereas the signed bias
    // accepts "-0".
    EXPECT_FALSE(parse_env_u32("-0"));
}

TEST(Switches, Utf8CheckRejectsMalformedSequences) {
    // The overlong pair C0 AF would decode to 2F, a plain slash; ED A0 80 would give the surrogate
    // D800.
    const struct {
        const char* what;
        std::string bytes;
        bool ok;
    } cases[] = {
        {"ascii", "cpu", true},
        {"two-byte", "\xc3\xa9", true},
        {"four-byte", "\xf0\x9f\x98\x80", true},
        {"lone continuation", "\x80", false},
        {"overlong slash", "\xc0\xaf", false},
        {"surrogate", "\xed\xa0\x80", false},
        {"above U+10FFFF", "\xf4\x90\x80\x80", false},
        {"cut short", "\xe2\x82", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(is_utf8(c.bytes), c.ok);
    }
}

TEST(Switches, ProcessValuesAreReadOnce) {
    // This first read must come before the variable is flipped, since the later call has to repeat
    // its answer.
    const bool before = perf::env_enabled();
    if (before) {
        unsetenv("KZ_PERF");
    } else {
        setenv("KZ_PERF", "", 1);
    }
    EXPECT_EQ(perf::env_enabled(), before);
    EXPECT_EQ(&switches(), &switches());
}

}  // namespace
}  // namespace kz
