// kz_lcms.so: colour transforms of ICC profiles and H.273 code points, reduced with lcms2.
#include "common/plugin_loader.h"
#include "decode/plugins/tables.h"

#include <lcms2.h>

#include <cmath>
#include <memory>
#include <optional>

namespace kz::decode {
namespace {

constexpr ColorTransform identity() { return ColorTransform::identity(); }

struct ProfileClose {
    void operator()(void* p) const { cmsCloseProfile(p); }
};
using ProfilePtr = std::unique_ptr<void, ProfileClose>;

struct CurveFree {
    void operator()(cmsToneCurve* c) const { cmsFreeToneCurve(c); }
};
using CurvePtr = std::unique_ptr<cmsToneCurve, CurveFree>;

using Params = std::array<float, 7>;  // g, a, b, c, d, e, f

constexpr Params kSrgbParams = {2.4f, 0.94786733f, 0.052132703f, 0.07739938f, 0.04045f, 0.0f, 0.0f};

using Mat3 = std::array<double, 9>;

double det(const Mat3& m) {
    return m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) + m[2] * (m[3] * m[7] - m[4] * m[6]);
}

std::optional<Mat3> inverse(const Mat3& m) {
    const double d = det(m);
    if (d == 0.0 || std::abs(d) < 1e-9) return std::nullopt;
    const double k = 1.0 / d;
    return Mat3{(m[4] * m[8] - m[5] * m[7]) * k, (m[2] * m[7] - m[1] * m[8]) * k, (m[1] * m[5] - m[2] * m[4]) * k,
                (m[5] * m[6] - m[3] * m[8]) * k, (m[0] * m[8] - m[2] * m[6]) * k, (m[2] * m[3] - m[0] * m[5]) * k,
                (m[3] * m[7] - m[4] * m[6]) * k, (m[1] * m[6] - m[0] * m[7]) * k, (m[0] * m[4] - m[1] * m[3]) * k};
}

Mat3 multiply(const Mat3& a, const Mat3& b) {
    Mat3 r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) r[i * 3 + j] += a[i * 3 + k] * b[k * 3 + j];
    return r;
}

// RGB-to-XYZ with the red, green and blue colorants as columns; a missing colorant reads as zero.
Mat3 colorant_matrix(cmsHPROFILE profile) {
    Mat3 m{};
    const cmsTagSignature tags[3] = {cmsSigRedColorantTag, cmsSigGreenColorantTag, cmsSigBlueColorantTag};
    for (int col = 0; col < 3; ++col) {
        const auto* xyz = static_cast<const cmsCIEXYZ*>(cmsReadTag(profile, tags[col]));
        if (!xyz) continue;
        m[0 * 3 + col] = xyz->X;
        m[1 * 3 + col] = xyz->Y;
        m[2 * 3 + col] = xyz->Z;
    }
    return m;
}

// g..f of an ICC parametric function (types 0 to 4, given as lcms types 1 to 5); none for other types.
std::optional<Params> parametric_params(int lcms_type, const double* p) {
    const auto f = [](double v) { return static_cast<float>(v); };
    switch (lcms_type) {
        case 1: return Params{f(p[0]), 1, 0, 0, 0, 0, 0};                                     // X^g
        case 2: return Params{f(p[0]), f(p[1]), f(p[2]), 0, f(-p[2] / p[1]), 0, 0};           // (aX+b)^g
        case 3: return Params{f(p[0]), f(p[1]), f(p[2]), 0, f(-p[2] / p[1]), f(p[3]), f(p[3])};  // ... + c
        case 4: return Params{f(p[0]), f(p[1]), f(p[2]), f(p[3]), f(p[4]), 0, 0};             // linear toe
        case 5: return Params{f(p[0]), f(p[1]), f(p[2]), f(p[3]), f(p[4]), f(p[5]), f(p[6])};
        default: return std::nullopt;
    }
}

// A single exponent fitted to a sampled curve: the mean of ln(y) / ln(x) over its inner samples.
float estimate_exponent(const cmsUInt16Number* samples, cmsUInt32Number n) {
    double sum = 0;
    std::size_t used = 0;
    for (cmsUInt32Number j = 0; j < n; ++j) {
        const double x = double(j) / (n - 1);
        const double y = samples[j] / 65535.0;
        if (x <= 0.001 || x >= 0.999 || y <= 1e-6) continue;
        sum += std::log(y) / std::log(x);
        ++used;
    }
    return used ? static_cast<float>(sum / used) : 2.2f;
}

Params curve_params(const cmsToneCurve* curve) {
    const int type = cmsGetToneCurveParametricType(curve);
    if (type != 0) {
        // A 'curv' of zero or one entries also arrives here, as a power law (exponent 1 or entry / 256).
        const double* p = cmsGetToneCurveParams(curve);
        if (p) {
            if (auto params = parametric_params(type, p)) return *params;
        }
        return kSrgbParams;
    }
    // A sampled curve of two or more entries: the table exactly as stored.
    const cmsUInt32Number n = cmsGetToneCurveEstimatedTableEntries(curve);
    const cmsUInt16Number* table = cmsGetToneCurveEstimatedTable(curve);
    if (n < 2 || !table) return {1, 1, 0, 0, 0, 0, 0};
    return {estimate_exponent(table, n), 1, 0, 0, 0, 0, 0};
}

bool near(float v, float want) { return std::abs(v - want) <= 0.001f; }

bool is_srgb_like(const Params& p) {
    const bool power_law = std::abs(p[0] - 2.2f) <= 0.3f && std::abs(p[1] - 1.0f) < 0.001f && std::abs(p[2]) < 0.001f &&
                           std::abs(p[3]) < 0.001f;
    const bool srgb = near(p[0], kSrgbParams[0]) && near(p[1], kSrgbParams[1]) && near(p[2], kSrgbParams[2]) &&
                      near(p[3], kSrgbParams[3]) && near(p[4], kSrgbParams[4]) && std::abs(p[5]) < 0.001f &&
                      std::abs(p[6]) < 0.001f;
    return power_law || srgb;
}

// ITU-T H.273 colour primaries: red, green, blue and white chromaticities.
struct Primaries {
    double rx, ry, gx, gy, bx, by, wx, wy;
};

std::optional<Primaries> h273_primaries(std::uint8_t code) {
    constexpr double d65x = 0.3127, d65y = 0.3290, cx = 0.310, cy = 0.316;
    switch (code) {
        case 1: return Primaries{0.640, 0.330, 0.300, 0.600, 0.150, 0.060, d65x, d65y};   // BT.709, sRGB
        case 4: return Primaries{0.67, 0.33, 0.21, 0.71, 0.14, 0.08, cx, cy};              // BT.470 M
        case 5: return Primaries{0.64, 0.33, 0.29, 0.60, 0.15, 0.06, d65x, d65y};          // BT.470 B/G
        case 6:                                                                            // SMPTE 170M
        case 7: return Primaries{0.630, 0.340, 0.310, 0.595, 0.155, 0.070, d65x, d65y};    // SMPTE 240M
        case 8: return Primaries{0.681, 0.319, 0.243, 0.692, 0.145, 0.049, cx, cy};        // generic film
        case 9: return Primaries{0.708, 0.292, 0.170, 0.797, 0.131, 0.046, d65x, d65y};    // BT.2020
        case 10: return Primaries{1.0, 0.0, 0.0, 1.0, 0.0, 0.0, 1.0 / 3, 1.0 / 3};         // SMPTE ST 428 (XYZ)
        case 11: return Primaries{0.680, 0.320, 0.265, 0.690, 0.150, 0.060, 0.314, 0.351}; // DCI-P3
        case 12: return Primaries{0.680, 0.320, 0.265, 0.690, 0.150, 0.060, d65x, d65y};   // Display P3
        case 22: return Primaries{0.630, 0.340, 0.295, 0.605, 0.155, 0.077, d65x, d65y};   // EBU Tech 3213-E
        default: return std::nullopt;  // unspecified or reserved
    }
}

// An H.273 transfer characteristic as an lcms parametric curve (type, params); none for those that are not
// a power-law family (the logarithmic ones, PQ and HLG), which the video path handles itself.
struct Transfer {
    int type;
    std::array<double, 7> p;
};

std::optional<Transfer> h273_transfer(std::uint8_t code) {
    // Y = ((X + b) / a')^g above the toe, X / c' below: the BT.709 family in ICC type-3 form.
    const auto bt709 = [](double alpha, double beta, double slope, double gamma) {
        return Transfer{4, {1.0 / gamma, 1.0 / alpha, (alpha - 1.0) / alpha, 1.0 / slope, beta * slope, 0, 0}};
    };
    switch (code) {
        case 1:
        case 6:
        case 11:  // xvYCC: BT.709 on the positive range
        case 12:  // BT.1361: likewise
        case 14:
        case 15: return bt709(1.099296826809442, 0.018053968510807, 4.5, 0.45);
        case 4: return Transfer{1, {2.2}};
        case 5: return Transfer{1, {2.8}};
        case 7: return bt709(1.1115, 0.0228, 4.0, 0.45);
        case 8: return Transfer{1, {1.0}};
        case 13: return Transfer{4, {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045}};
        case 17: return Transfer{2, {2.6, std::pow(52.37 / 48.0, 1 / 2.6), 0}};  // SMPTE ST 428-1
        default: return std::nullopt;
    }
}

cmsCIExyY xyY(double x, double y) { return {x, y, 1.0}; }

ColorTransform from_profile(void* lcms_profile) {
    cmsHPROFILE profile = lcms_profile;
    if (!profile || cmsGetColorSpace(profile) != cmsSigRgbData) return identity();
    const Mat3 source = colorant_matrix(profile);
    if (!inverse(source)) return identity();
    const ProfilePtr srgb(cmsCreate_sRGBProfile());
    if (!srgb) return identity();
    const auto srgb_inverse = inverse(colorant_matrix(srgb.get()));
    if (!srgb_inverse) return identity();
    const Mat3 to_srgb = multiply(*srgb_inverse, source);

    const cmsTagSignature curve_tags[3] = {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag};
    const cmsToneCurve* curve = nullptr;
    bool unreadable = false;
    for (auto tag : curve_tags) {
        curve = static_cast<const cmsToneCurve*>(cmsReadTag(profile, tag));
        if (curve) break;
        // Present but refused by the parser: a parametric curve the library cannot build.
        if (cmsIsTag(profile, tag)) {
            unreadable = true;
            break;
        }
    }
    if (!curve && !unreadable) return identity();

    ColorTransform t;
    for (int i = 0; i < 9; ++i) t.matrix[i] = static_cast<float>(to_srgb[i]);
    t.params = curve ? curve_params(curve) : kSrgbParams;
    bool unit = true;
    for (int i = 0; i < 9; ++i) unit = unit && std::abs(t.matrix[i] - (i % 4 == 0 ? 1.0f : 0.0f)) <= 0.001f;
    t.mode = unit && is_srgb_like(t.params) ? TransferMode::SrgbLike : TransferMode::Parametric;
    return t;
}

ColorTransform from_icc(std::span<const std::uint8_t> icc) {
    if (icc.empty() || icc.size() > 0xFFFFFFFFu) return identity();
    const ProfilePtr profile(cmsOpenProfileFromMem(icc.data(), static_cast<cmsUInt32Number>(icc.size())));
    if (!profile) return identity();
    return from_profile(profile.get());
}

ColorTransform from_cicp(std::uint8_t primaries, std::uint8_t transfer, std::uint8_t matrix,
                                         bool full_range) {
    (void)full_range;  // the range matters to YUV conversion, not to RGB colorimetry
    if (primaries > 22 || matrix > 14) return identity();
    const auto named_primaries = h273_primaries(primaries);
    const auto named_transfer = h273_transfer(transfer);
    const bool known_transfer = transfer == 16 || transfer == 18 || (transfer >= 9 && transfer <= 10) || named_transfer;
    if (!named_primaries || !known_transfer) {
        // Unspecified or reserved: the stream is taken as sRGB.
        const ProfilePtr srgb(cmsCreate_sRGBProfile());
        return from_profile(srgb.get());
    }
    // The named primaries replace the colorants; a transfer expressible as a curve replaces the curves, the
    // others (logarithmic, PQ, HLG) keep the sRGB curve and are handled by the video path.
    const auto& p = *named_primaries;
    const cmsCIExyY white = xyY(p.wx, p.wy);
    const cmsCIExyYTRIPLE rgb = {xyY(p.rx, p.ry), xyY(p.gx, p.gy), xyY(p.bx, p.by)};
    const Transfer curve_def = named_transfer ? *named_transfer : *h273_transfer(13);
    const CurvePtr curve(cmsBuildParametricToneCurve(nullptr, curve_def.type, curve_def.p.data()));
    if (!curve) return identity();
    cmsToneCurve* curves[3] = {curve.get(), curve.get(), curve.get()};
    const ProfilePtr profile(cmsCreateRGBProfile(&white, &rgb, curves));
    if (!profile) return identity();
    return from_profile(profile.get());
}

}  // namespace
}  // namespace kz::decode

KZ_PLUGIN_TABLE {
    static const kz::decode::plugins::LcmsTable table{&kz::decode::from_icc, &kz::decode::from_cicp,
                                                      &kz::decode::from_profile};
    return &table;
}
