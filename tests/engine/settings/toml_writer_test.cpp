/*
 * Builds one TOML document out of awkward strings, numbers, keys, arrays and nested tables, parses
 * it with toml++ and compares what comes back by exact type. The toml_ helpers turn a value into
 * TOML text, and TomlWriter places that text under a key, in an array or below a table header. A
 * last test pins the layout of arrays, which a round trip cannot see.
 */
#include "engine/settings/toml_writer.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include "engine/settings/toml_reading.h"

namespace kz::engine {
namespace {

// What the emitter writes, the parser reads back unchanged.
TEST(TomlWriter, WhatItWritesReadsBackThroughTheParser) {
    const std::string strings[] = {
        "",
        "plain",
        "quote \" and backslash \\ and 'single'",
        "tab\tline\nfeed\rreturn\bback\fform",
        std::string("nul \0 escape \x1b del \x7f", 22),
        "unicode été 写真 🎞",
        "\"\"\" not a multi-line string",
    };
    // 4.0 must keep a mark of being a float, since value_exact<double> gives nothing for a TOML
    // integer. 5e-324 and the maximum are the two ends of the positive double range.
    const double floats[] = {0.0,
                             -0.0,
                             0.03999999910593033,
                             1e30,
                             -1e-300,
                             5e-324,
                             123456.789,
                             1e21,
                             1e20,
                             std::numeric_limits<double>::max(),
                             0.1,
                             4.0};
    const std::int64_t integers[] = {0, -1, std::numeric_limits<std::int64_t>::min(),
                                     std::numeric_limits<std::int64_t>::max()};

    TomlWriter w;
    for (std::size_t i = 0; i < std::size(strings); ++i) w.value("s" + std::to_string(i), toml_string(strings[i]));
    for (std::size_t i = 0; i < std::size(floats); ++i) w.value("f" + std::to_string(i), toml_float(floats[i]));
    for (std::size_t i = 0; i < std::size(integers); ++i) w.value("i" + std::to_string(i), toml_integer(integers[i]));
    // Kept out of the float list because NaN would fail the equality check there.
    w.value("special", toml_float(std::numeric_limits<double>::quiet_NaN()));
    w.value("yes", toml_bool(true));
    // Unquoted, the dot would split this key into a table and a key inside it.
    w.value("odd key.with \"dots\"", toml_bool(false));
    w.array("none", std::vector<std::string>{});
    w.array("one", std::vector<std::string>{toml_string("Ctrl+,")});
    w.array("three", std::vector<std::string>{toml_integer(1), toml_float(2.5), toml_string("\\")});
    // A header claims the keys after it until the next header, so root values have to be written
    // before the first table.
    w.table("outer");
    w.value("a", toml_integer(1));
    w.table("outer.inner");
    w.value("b", toml_integer(2));

    auto parsed = toml::parse(w.text());
    // The table below exists only after a successful parse, so a failure has to end the test here.
    ASSERT_TRUE(parsed) << parsed.error().description() << "\n" << w.text();
    const toml::table& t = parsed.table();
    for (std::size_t i = 0; i < std::size(strings); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(t["s" + std::to_string(i)].value_exact<std::string>(), strings[i]);
    }
    for (std::size_t i = 0; i < std::size(floats); ++i) {
        SCOPED_TRACE(floats[i]);
        auto back = t["f" + std::to_string(i)].value_exact<double>();
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, floats[i]);
        // -0.0 == 0.0 holds, so the comparison above would miss a lost sign.
        EXPECT_EQ(std::signbit(*back), std::signbit(floats[i]));
    }
    for (std::size_t i = 0; i < std::size(integers); ++i) {
        EXPECT_EQ(t["i" + std::to_string(i)].value_exact<std::int64_t>(), integers[i]);
    }
    EXPECT_TRUE(std::isnan(*t["special"].value_exact<double>()));
    EXPECT_EQ(t["yes"].value_exact<bool>(), true);
    EXPECT_EQ(t["odd key.with \"dots\""].value_exact<bool>(), false);
    EXPECT_EQ(t["none"].as_array()->size(), 0u);
    EXPECT_EQ(t["one"][0].value_exact<std::string>(), "Ctrl+,");
    ASSERT_EQ(t["three"].as_array()->size(), 3u);
    EXPECT_EQ(t["three"][1].value_exact<double>(), 2.5);
    EXPECT_EQ(t["three"][2].value_exact<std::string>(), "\\");
    EXPECT_EQ(t["outer"]["a"].value_exact<std::int64_t>(), 1);
    EXPECT_EQ(t["outer"]["inner"]["b"].value_exact<std::int64_t>(), 2);
}

TEST(TomlWriter, SpreadsArraysOfTwoOrMoreOverLines) {
    TomlWriter w;
    w.array("one", std::vector<std::string>{"1"});
    w.array("two", std::vector<std::string>{"1", "2"});
    // Each element of the longer array ends in a comma, the last one too, which TOML allows.
    EXPECT_EQ(w.text(), "one = [1]\ntwo = [\n    1,\n    2,\n]\n");
}

}  // namespace
}  // namespace kz::engine
