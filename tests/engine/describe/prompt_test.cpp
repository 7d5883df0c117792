/*
 * Checks how a file name and EXIF rows become the context of a description prompt, and how that
 * context is put into the built-in prompt or a user's template. Most cases go through
 * build_context and look at one field of the result, which stays empty when the input gives
 * nothing usable. The last test follows a context through block and build_prompt to the final
 * text.
 */
#include "engine/describe/prompt.h"

#include <gtest/gtest.h>

namespace kz::engine::describe {
namespace {

using prompt::ExifRows;

// Both slashes separate, and empty or "." segments are skipped. The last segment left is the file
// and the one before it the folder, so "a\\b\\c.png" gives "b" and never "a\\b".
TEST(DescribePrompt, NamesGiveFileAndFolder) {
    const struct {
        const char* name;
        std::optional<std::string> filename, folder;
    } cases[] = {
        {"trip/./IMG_1.jpg", "IMG_1.jpg", "trip"},
        {"IMG_1.jpg", "IMG_1.jpg", std::nullopt},
        {"a\\b\\c.png", "c.png", "b"},
        {"", std::nullopt, std::nullopt},
        {"//x//", "x", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto ctx = prompt::build_context(c.name, {});
        EXPECT_EQ(ctx.filename, c.filename);
        EXPECT_EQ(ctx.folder, c.folder);
    }
}

// A date needs year, month and day; missing or unreadable parts of the time become zero, so
// "xx:05" reads as 00:05:00. Midnight on the first day of 1970 or 2000 counts as no date, yet one
// second later is kept. A blank DateTimeOriginal falls through to DateTime, and tag names match in
// any case.
TEST(DescribePrompt, CaptureTimes) {
    const struct {
        ExifRows rows;
        std::optional<std::string> taken;
    } cases[] = {
        {{{"DateTimeOriginal", "2024:05:01 12:30:45"}}, "2024-05-01 12:30:45"},
        {{{"DateTimeOriginal", "2024-05-01T12:30:45.123"}}, "2024-05-01 12:30:45"},
        {{{"DateTimeOriginal", "2024/5/1"}}, "2024-05-01 00:00:00"},
        {{{"DateTimeOriginal", "2000:01:01 00:00:00"}}, std::nullopt},
        {{{"DateTimeOriginal", "2000:01:01 00:00:01"}}, "2000-01-01 00:00:01"},
        {{{"DateTimeOriginal", "1970:01:01 00:00:00"}}, std::nullopt},
        {{{"DateTimeOriginal", "  "}, {"DateTime", "2021:02:03 04:05:06"}}, "2021-02-03 04:05:06"},
        {{{"datetimeoriginal", "2021:02:03 4:5:6"}}, "2021-02-03 04:05:06"},
        {{{"DateTimeOriginal", "2021:13:03 04:05:06"}}, std::nullopt},
        {{{"DateTimeOriginal", "0000:00:00 00:00:00"}}, std::nullopt},
        {{{"DateTimeOriginal", "2021:02"}}, std::nullopt},
        {{{"DateTimeOriginal", "2021:02:03 xx:05"}}, "2021-02-03 00:05:00"},
        {{{"DateTimeOriginal", "garbage"}}, std::nullopt},
    };
    for (const auto& c : cases) {
        // The last row names the case, so a case must have at least one row.
        SCOPED_TRACE(c.rows.back().value);
        EXPECT_EQ(prompt::build_context("a.jpg", c.rows).taken, c.taken);
    }
}

// The make is left out when the model already carries it, whatever the case, and "NIKON
// CORPORATION" shows that the whole make need not match. A lens is added only if there is a camera
// and its name does not already contain the lens, as "Sony 85mm" does. An empty LensModel gives
// way to LensSpecification.
TEST(DescribePrompt, Cameras) {
    const struct {
        ExifRows rows;
        std::optional<std::string> camera;
    } cases[] = {
        {{{"Make", "Canon"}, {"Model", "Canon EOS R5"}}, "Canon EOS R5"},
        {{{"Make", "NIKON CORPORATION"}, {"Model", "nikon Z 6"}}, "nikon Z 6"},
        {{{"Make", "Apple"}, {"Model", "iPhone 15"}}, "Apple iPhone 15"},
        {{{"Model", "X100V"}}, "X100V"},
        {{{"Make", "Fujifilm"}}, "Fujifilm"},
        {{{"Make", "Apple"}, {"Model", "iPhone 15"}, {"LensModel", "back camera 6mm"}},
         "Apple iPhone 15, back camera 6mm lens"},
        {{{"Make", "Sony"}, {"Model", "Sony 85mm"}, {"LensModel", "85mm"}}, "Sony 85mm"},
        {{{"Model", "X"}, {"LensModel", ""}, {"LensSpecification", "23mm f/2"}}, "X, 23mm f/2 lens"},
        {{{"LensModel", "50mm"}}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.camera.value_or("none"));
        EXPECT_EQ(prompt::build_context("a.jpg", c.rows).camera, c.camera);
    }
}

TEST(DescribePrompt, Coordinates) {
    // Degrees, minutes and seconds add up as 51 + 30 / 60 + 26.46 / 3600 = 51.50735.
    EXPECT_NEAR(*prompt::coord_to_decimal("51 deg 30' 26.46\"", "N"), 51.50735, 1e-5);
    // The reference is trimmed and matched in any case; south and west turn the sign.
    EXPECT_NEAR(*prompt::coord_to_decimal("51 30 26.46", " s "), -51.50735, 1e-5);
    EXPECT_NEAR(*prompt::coord_to_decimal("0.5 x 1..2 7", "W"), -(0.5 + 7.0 / 60), 1e-9);  // "1..2" is skipped
    // A value out of range or without a number gives no result.
    EXPECT_FALSE(prompt::coord_to_decimal("200", "N"));
    EXPECT_FALSE(prompt::coord_to_decimal("north", "N"));
    EXPECT_NEAR(*prompt::coord_to_decimal("10", "SW"), 10.0, 1e-9);  // only a one-letter ref flips

    const ExifRows gps = {{"GPSLatitude", "51 deg 30' 26.46\""},
                          {"GPSLatitudeRef", "s"},
                          {"GPSLongitude", "0 deg 7' 39.93\""},
                          {"GPSLongitudeRef", "W"}};
    EXPECT_EQ(prompt::build_context("a.jpg", gps).location, "-51.50735, -0.12776");
    const ExifRows far = {{"GPSLatitude", "200"}, {"GPSLatitudeRef", "N"}, {"GPSLongitude", "3"}};
    // When a coordinate cannot be converted, the location falls back to the raw values with their
    // references. The missing longitude reference leaves the space after the 3.
    EXPECT_EQ(prompt::build_context("a.jpg", far).location, "200 N, 3 ");
    // One coordinate alone gives no location.
    EXPECT_FALSE(prompt::build_context("a.jpg", {{"GPSLatitude", "1"}}).location);
}

TEST(DescribePrompt, PromptsAndTemplates) {
    // An empty context adds neither the header nor blank lines.
    EXPECT_EQ(prompt::build_prompt({}, std::nullopt), kBuiltinPrompt);
    // Pins the lengths of the fixed texts, so that an accidental edit shows up here.
    EXPECT_EQ(kBuiltinPrompt.size(), 229u);
    EXPECT_EQ(kContextHeader.size(), 139u);

    const ExifRows rows = {{"DateTimeOriginal", "2024:05:01 12:30:45"}, {"Make", "Canon"}, {"Model", "EOS R5"}};
    const auto ctx = prompt::build_context("trip/IMG_1.jpg", rows);
    EXPECT_EQ(ctx.block(), "Filename: IMG_1.jpg\nFolder: trip\nTaken: 2024-05-01 12:30:45\nCamera: Canon EOS R5");
    EXPECT_EQ(prompt::build_prompt(ctx, std::nullopt),
              std::string(kBuiltinPrompt) + "\n\n" + std::string(kContextHeader) + "\n" + ctx.block());

    const auto undated = prompt::build_context("IMG_2.jpg", {});
    // A placeholder without a value becomes empty text, and the words around it stay as they are.
    EXPECT_EQ(prompt::build_prompt(undated, "Photo {filename} taken {datetime}."), "Photo IMG_2.jpg taken .");
    EXPECT_EQ(prompt::build_prompt(ctx, "[{context}] {camera} {location}|"), "[" + ctx.block() + "] Canon EOS R5 |");
    // Text put in by an earlier placeholder is open to the later ones.
    EXPECT_EQ(prompt::build_prompt(prompt::build_context("{camera}.jpg", rows), "{filename}"), "Canon EOS R5.jpg");
}

}  // namespace
}  // namespace kz::engine::describe
