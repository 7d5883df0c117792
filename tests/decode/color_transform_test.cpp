/*
 * Checks how ColorTransform is derived from ICC profiles and from CICP code numbers. The ICC
 * inputs are made with Little CMS: rgb_profile() combines primaries with a tone curve, and save()
 * turns the profile into bytes for from_icc(). The CICP inputs are plain code triples for
 * from_cicp(). Both groups compare the transfer mode, the matrix and the curve parameters, and
 * they pin down which inputs fall back to ColorTransform::identity().
 */
#include "decode/color_transform.h"

#include <gtest/gtest.h>
#include <lcms2.h>

#include <vector>

namespace kz::decode {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Takes over the profile and closes it, so callers must not use the handle again. The first call
// has no buffer and only reports the size; the second fills a vector of that size.
Bytes save(cmsHPROFILE profile) {
    cmsUInt32Number size = 0;
    EXPECT_TRUE(cmsSaveProfileToMem(profile, nullptr, &size));
    Bytes out(size);
    EXPECT_TRUE(cmsSaveProfileToMem(profile, out.data(), &size));
    cmsCloseProfile(profile);
    return out;
}

constexpr cmsCIExyY kD65 = {0.3127, 0.3290, 1.0};
// Each triple lists red, green and blue. The sRGB and Adobe sets differ only in green, so that one
// point is what gives Adobe RGB a matrix other than the unit one.
constexpr cmsCIExyYTRIPLE kSrgbPrimaries = {{0.64, 0.33, 1}, {0.30, 0.60, 1}, {0.15, 0.06, 1}};
constexpr cmsCIExyYTRIPLE kP3Primaries = {{0.680, 0.320, 1}, {0.265, 0.690, 1}, {0.150, 0.060, 1}};
constexpr cmsCIExyYTRIPLE kAdobePrimaries = {{0.64, 0.33, 1}, {0.21, 0.71, 1}, {0.15, 0.06, 1}};

// Takes over the curve: it serves all three channels but is a single object, so it is freed once,
// here, and not by the caller.
Bytes rgb_profile(const cmsCIExyYTRIPLE& primaries, cmsToneCurve* curve) {
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE profile = cmsCreateRGBProfile(&kD65, &primaries, curves);
    cmsFreeToneCurve(curve);
    return save(profile);
}

cmsToneCurve* srgb_curve() {
    // Order is exponent, scale, offset, linear slope and switch point: (a * x + b) ^ g from x =
    // 0.04045 up, c * x below. Both branches give about 0.00313 at the switch point, so the curve
    // has no jump.
    const double p[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
    return cmsBuildParametricToneCurve(nullptr, 4, p);
}

TEST(ColorTransformIcc, ClassifiesCommonProfiles) {
    const std::vector<std::uint16_t> zeros(1024, 0);
    // Mode and matrix are judged separately: gamma 1.8 on sRGB primaries is Parametric with a unit
    // matrix. Gamma 2.0 counts as SrgbLike yet keeps 2.0 as its exponent, and the all-zero table
    // is expected to report 2.2.
    const struct {
        const char* what;
        Bytes icc;
        TransferMode mode;
        bool unit_matrix;
        float gamma;
    } cases[] = {
        {"sRGB", save(cmsCreate_sRGBProfile()), TransferMode::SrgbLike, true, 2.4f},
        {"Display P3", rgb_profile(kP3Primaries, srgb_curve()), TransferMode::Parametric, false, 2.4f},
        {"Adobe RGB", rgb_profile(kAdobePrimaries, cmsBuildGamma(nullptr, 563 / 256.0)), TransferMode::Parametric,
         false, 2.1992f},
        {"sRGB primaries, gamma 1.8", rgb_profile(kSrgbPrimaries, cmsBuildGamma(nullptr, 1.8)),
         TransferMode::Parametric, true, 1.8f},
        {"sRGB primaries, gamma 2.0", rgb_profile(kSrgbPrimaries, cmsBuildGamma(nullptr, 2.0)), TransferMode::SrgbLike,
         true, 2.0f},
        {"one-entry curve 461 (8.8 fixed point)", rgb_profile(kSrgbPrimaries, cmsBuildGamma(nullptr, 461 / 256.0)),
         TransferMode::Parametric, true, 461 / 256.0f},
        {"all-zero 1024-entry table", rgb_profile(kSrgbPrimaries, cmsBuildTabulatedToneCurve16(nullptr, 1024, zeros.data())),
         TransferMode::SrgbLike, true, 2.2f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto t = ColorTransform::from_icc(c.icc);
        EXPECT_EQ(t.mode, c.mode);
        EXPECT_NEAR(t.params[0], c.gamma, 0.002);
        bool unit = true;
        // Indices 0, 4 and 8 are the diagonal. One entry off by more than 0.001 makes the whole
        // matrix count as not unit.
        for (int i = 0; i < 9; ++i) unit = unit && std::abs(t.matrix[i] - (i % 4 == 0 ? 1.0f : 0.0f)) <= 0.001f;
        EXPECT_EQ(unit, c.unit_matrix);
    }
}

TEST(ColorTransformIcc, P3MapsOntoSrgbAndKeepsTheSrgbCurve) {
    const auto t = ColorTransform::from_icc(rgb_profile(kP3Primaries, srgb_curve()));
    // The well-known Display P3 to sRGB matrix; rows sum to 1 (white stays white).
    const float expect[9] = {1.2249f, -0.2247f, 0.0f, -0.0420f, 1.0419f, 0.0f, -0.0197f, -0.0786f, 1.0979f};
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(t.matrix[i], expect[i], 0.002) << i;
    // The parameters use the same order as the array in srgb_curve(): [1] is 1 / 1.055, [3] is 1 /
    // 12.92 and [4] is the switch point.
    EXPECT_NEAR(t.params[1], 0.94786733f, 1e-5);
    EXPECT_NEAR(t.params[3], 0.07739938f, 1e-5);
    EXPECT_NEAR(t.params[4], 0.04045f, 1e-5);
}

TEST(ColorTransformIcc, NonRgbAndGarbageGiveTheIdentity) {
    cmsToneCurve* gamma = cmsBuildGamma(nullptr, 2.2);
    Bytes gray = save(cmsCreateGrayProfile(cmsD50_xyY(), gamma));
    cmsFreeToneCurve(gamma);
    Bytes cmyk = save(cmsCreate_sRGBProfile());
    // Only these four bytes change, so the profile still carries valid RGB tags and the header
    // alone must cause the refusal.
    cmyk[16] = 'C', cmyk[17] = 'M', cmyk[18] = 'Y', cmyk[19] = 'K';  // the header's data colour space
    const Bytes garbage = {'n', 'o', 't', ' ', 'a', 'n', ' ', 'I', 'C', 'C'};
    for (const Bytes* icc : std::initializer_list<const Bytes*>{&gray, &cmyk, &garbage})
        EXPECT_EQ(ColorTransform::from_icc(*icc), ColorTransform::identity());
    EXPECT_EQ(ColorTransform::from_icc({}), ColorTransform::identity());
}

TEST(ColorTransformCicp, FollowsTheH273Tables) {
    const struct {
        std::uint8_t primaries, transfer, matrix;
        TransferMode mode;
        // Stricter than the mode: 3/13/1 is SrgbLike but still differs from identity(), while
        // 23/13/1 equals it.
        bool identity;
    } cases[] = {
        {1, 13, 1, TransferMode::SrgbLike, false},    // BT.709 primaries, sRGB curve
        {9, 13, 9, TransferMode::Parametric, false},  // BT.2020 primaries
        {12, 13, 0, TransferMode::Parametric, false}, // Display P3 as the platform codec draws it
        {23, 13, 1, TransferMode::SrgbLike, true},    // primaries out of range
        {1, 13, 15, TransferMode::SrgbLike, true},    // matrix out of range
        {3, 13, 1, TransferMode::SrgbLike, false},    // reserved primaries: sRGB unchanged
        {9, 2, 9, TransferMode::SrgbLike, false},     // unspecified transfer: sRGB unchanged
        {2, 1, 1, TransferMode::SrgbLike, false},     // unspecified primaries
        {1, 1, 1, TransferMode::Parametric, false},   // BT.709 curve is not the sRGB curve
        {1, 8, 1, TransferMode::Parametric, false},   // linear
        {9, 16, 9, TransferMode::Parametric, false},  // PQ: primaries change, the curve is the video path's
    };
    for (const auto& c : cases) {
        // The casts make the codes print as numbers; a std::uint8_t would be streamed as a
        // character.
        SCOPED_TRACE(testing::Message() << int(c.primaries) << "/" << int(c.transfer) << "/" << int(c.matrix));
        const auto t = ColorTransform::from_cicp(c.primaries, c.transfer, c.matrix, false);
        EXPECT_EQ(t.mode, c.mode);
        EXPECT_EQ(t == ColorTransform::identity(), c.identity);
    }
    // The three entries checked here add up to about 1, so white stays white.
    const auto bt2020 = ColorTransform::from_cicp(9, 13, 9, false);
    EXPECT_NEAR(bt2020.matrix[0], 1.6605f, 0.002);  // BT.2020 to BT.709, first row
    EXPECT_NEAR(bt2020.matrix[1], -0.5876f, 0.002);
    EXPECT_NEAR(bt2020.matrix[2], -0.0728f, 0.002);
    const auto bt709 = ColorTransform::from_cicp(1, 1, 1, true);
    // The BT.709 curve has an exponent of 1 / 0.45, about 2.222, and its linear part ends at an
    // encoded value of 4.5 * 0.018 = 0.081.
    EXPECT_NEAR(bt709.params[0], 1 / 0.45f, 1e-4);
    EXPECT_NEAR(bt709.params[4], 0.081f, 1e-3);
}

}  // namespace
}  // namespace kz::decode
