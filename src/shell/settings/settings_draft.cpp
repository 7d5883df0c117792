/*
 * Converts settings between the bridge's form and the draft that the controls edit, and merges the
 * two field by field. from_form and to_form translate whole records, while the kFieldLinks table
 * lets store_changed_fields write only what was edited and follow_unchanged_fields refresh only
 * what was not. Both merges compare a draft with the base it started from, so the two must be kept
 * as a pair. A new draft field needs a place in both conversions and in the table, or its edits
 * are not stored. The remaining functions turn lengths, colours and numbers into stored or
 * displayed values.
 */
#include "shell/settings/settings_draft.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <utility>

namespace kz::shell {

namespace {

// The position in this array is the draft's describe_length, so reordering it changes what an
// index means.
constexpr std::array<std::uint32_t, 3> kLengthTokens = {256, 512, 1024};

// Nearest whole number, halves away from zero, kept inside the field's width; not-a-number is 0.
template <class T>
T rounded(double v) {
    // Positive infinity becomes the largest value; negative infinity and not-a-number become 0.
    if (!std::isfinite(v)) return v > 0 ? std::numeric_limits<T>::max() : T{0};
    const double r = std::round(v);
    if (r <= 0) return T{0};
    // The bounds are tested as doubles before the cast, because converting a value outside the
    // target type is undefined. For a byte, 254.5 rounds to 255 and 300 also ends at 255.
    if (r >= static_cast<double>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
    return static_cast<T>(r);
}

// A choice's index as the form's case; the core folds an index past the cases to a default.
template <class E>
E code(int v) {
    // The clamp keeps the number within one byte before the cast, so -1 becomes 0 and 300 becomes
    // 255 rather than wrapping round to a valid case.
    return static_cast<E>(std::clamp(v, 0, 255));
}

QColor colour_in(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return QColor(r, g, b); }

using Draft = SettingsDraft;
using Form = bridge::SettingsFormFfi;

// One draft field and the form fields it is stored in.
struct FieldLink {
    // Plain function pointers are enough, since the lambdas in link capture nothing; this lets the
    // table be a compile-time constant.
    bool (*differ)(const Draft&, const Draft&);
    void (*take)(Draft& to, const Draft& from);
    void (*store)(Form& to, const Form& from);
};

// Generates the three functions from member pointers. One draft field may fill several form
// fields, as a colour does with its three bytes; with no form field the fold is empty and store
// does nothing.
template <auto DraftField, auto... FormFields>
constexpr FieldLink link() {
    return {[](const Draft& a, const Draft& b) { return !(a.*DraftField == b.*DraftField); },
            [](Draft& to, const Draft& from) { to.*DraftField = from.*DraftField; },
            [](Form& to, [[maybe_unused]] const Form& from) { ((to.*FormFields = from.*FormFields), ...); }};
}

// Every draft field, once. `refresh_hz` has no form field to store: the core ignores it.
constexpr FieldLink kFieldLinks[] = {
    link<&Draft::start_speed, &Form::start_speed>(),
    link<&Draft::ramp_secs, &Form::ramp_secs>(),
    link<&Draft::max_fps, &Form::max_fps>(),
    link<&Draft::refresh_hz>(),
    link<&Draft::hold_delay_ms, &Form::hold_delay_ms>(),
    link<&Draft::scroll_action, &Form::scroll_action>(),
    link<&Draft::recursive, &Form::recursive>(),
    link<&Draft::scale_mode, &Form::scale_mode>(),
    link<&Draft::appearance_mode, &Form::appearance_mode>(),
    link<&Draft::info_line_align, &Form::info_line_align>(),
    link<&Draft::show_image_info, &Form::show_image_info>(),
    link<&Draft::glass_toolbar, &Form::glass_toolbar>(),
    link<&Draft::info_show_folder, &Form::info_show_folder>(),
    link<&Draft::info_show_filename, &Form::info_show_filename>(),
    link<&Draft::info_show_resolution, &Form::info_show_resolution>(),
    link<&Draft::info_show_codec, &Form::info_show_codec>(),
    link<&Draft::letterbox, &Form::letterbox_r, &Form::letterbox_g, &Form::letterbox_b>(),
    link<&Draft::letterbox_light, &Form::letterbox_light_r, &Form::letterbox_light_g, &Form::letterbox_light_b>(),
    link<&Draft::info_opacity, &Form::info_opacity>(),
    link<&Draft::panel_opacity, &Form::panel_opacity>(),
    link<&Draft::startup_mode, &Form::startup_mode>(),
    link<&Draft::slideshow_interval, &Form::slideshow_interval_secs>(),
    link<&Draft::picker_fixed, &Form::picker_fixed>(),
    link<&Draft::picker_dir, &Form::picker_dir>(),
    link<&Draft::mute_live_audio, &Form::mute_live_audio>(),
    link<&Draft::describe_backend, &Form::describe_backend>(),
    link<&Draft::describe_endpoint, &Form::describe_endpoint>(),
    link<&Draft::describe_model, &Form::describe_model>(),
    link<&Draft::describe_prompt, &Form::describe_prompt>(),
    link<&Draft::describe_length, &Form::describe_max_tokens>(),
    link<&Draft::describe_auto, &Form::describe_auto>(),
    link<&Draft::speak_descriptions, &Form::speak_descriptions>(),
};

}  // namespace

// Fields that equal the base are left as they are in `onto`, which protects values the draft
// cannot hold exactly. A stored limit of 300 tokens reads as index 0, and writing everything back
// would turn it into 256; left unedited, it stays 300.
void store_changed_fields(const SettingsDraft& base, const SettingsDraft& edited, bridge::SettingsFormFfi& onto) {
    const Form stored = edited.to_form();
    for (const FieldLink& f : kFieldLinks)
        if (f.differ(base, edited)) f.store(onto, stored);
}

// Brings newer stored values into an open draft without losing edits. If base and draft both have
// a speed of 5 and the fresh value is 8, both become 8; if the draft was edited to 6, it stays 6
// and the base stays 5.
void follow_unchanged_fields(SettingsDraft& draft, SettingsDraft& base, const SettingsDraft& fresh) {
    for (const FieldLink& f : kFieldLinks) {
        if (f.differ(draft, base)) continue;
        f.take(draft, fresh);
        // The base has to move along with the draft, or the refreshed value would look like an
        // edit at the next store.
        f.take(base, fresh);
    }
}

// Picks the nearest of the three lengths, and a tie goes to the shorter one because the comparison
// is strict: 384 lies 128 from both 256 and 512 and gives index 0. The signed 64-bit subtraction
// avoids unsigned wrap-around.
int length_index_of_tokens(std::uint32_t tokens) {
    int best = 0;
    for (int i = 1; i < static_cast<int>(kLengthTokens.size()); ++i) {
        const auto distance = [&](int k) {
            return std::abs(static_cast<std::int64_t>(tokens) - static_cast<std::int64_t>(kLengthTokens[k]));
        };
        if (distance(i) < distance(best)) best = i;
    }
    return best;
}

// An index outside the choices goes to the nearest end: -1 gives 256 and 9 gives 1024. The upper
// bound must match the size of kLengthTokens.
std::uint32_t tokens_of_length_index(int index) { return kLengthTokens[std::clamp(index, 0, 2)]; }

// Gives no value for an invalid colour or a component that is not a number, so the caller decides
// on the fallback.
std::optional<Rgb8> srgb_bytes(const QColor& colour) {
    if (!colour.isValid()) return std::nullopt;
    // Extended sRGB keeps components outside 0..1 (a wider gamut); they are clamped per byte.
    const QColor c = colour.toExtendedRgb();
    const std::array<float, 3> f = {c.redF(), c.greenF(), c.blueF()};
    std::array<std::uint8_t, 3> out{};
    for (std::size_t i = 0; i < 3; ++i) {
        // This check has to precede the conversion, since std::clamp lets not-a-number through and
        // its cast to a byte is undefined.
        if (std::isnan(f[i])) return std::nullopt;
        // A component of 0.5 gives 127.5 and rounds to 128, while 1.2 gives 306 and is clamped to
        // 255.
        out[i] = static_cast<std::uint8_t>(std::clamp(std::round(static_cast<double>(f[i]) * 255.0), 0.0, 255.0));
    }
    return Rgb8{out[0], out[1], out[2]};
}

// Understands just "%%" and "%.Nf" with a single digit; any other percent sign is copied as plain
// text. "%.1f s" with 2.5 gives "2.5 s". The value is used again for each number placeholder in
// the format.
std::string format_value(std::string_view format, double value) {
    std::string out;
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') {
            out += format[i];
            continue;
        }
        if (i + 1 < format.size() && format[i + 1] == '%') {
            out += '%';
            ++i;
            continue;
        }
        // "%.Nf" with one digit N.
        if (i + 3 < format.size() && format[i + 1] == '.' && format[i + 2] >= '0' && format[i + 2] <= '9' &&
            format[i + 3] == 'f') {
            const int digits = format[i + 2] - '0';
            // Infinity and not-a-number are shown as 0, so a label does not read "inf" or "nan".
            const double shown = std::isfinite(value) ? value : 0.0;
            // std::to_chars ignores the locale, unlike printf.
            std::array<char, 64> buf{};
            auto [end, ec] =
                std::to_chars(buf.data(), buf.data() + buf.size(), shown, std::chars_format::fixed, digits);
            // A number that does not fit the buffer is left out, while the text around it still
            // appears.
            if (ec == std::errc()) out.append(buf.data(), end);
            // Together with the loop's own increment this skips the four characters of the
            // placeholder.
            i += 3;
            continue;
        }
        out += '%';
    }
    return out;
}

// Enum cases become plain integers that serve as control indices, and the three colour bytes
// become one QColor.
SettingsDraft SettingsDraft::from_form(const bridge::SettingsFormFfi& f) {
    SettingsDraft d;
    d.start_speed = f.start_speed;
    d.ramp_secs = f.ramp_secs;
    d.max_fps = f.max_fps;
    d.refresh_hz = f.refresh_hz;
    d.hold_delay_ms = f.hold_delay_ms;
    d.scroll_action = std::to_underlying(f.scroll_action);
    d.recursive = f.recursive;
    d.scale_mode = std::to_underlying(f.scale_mode);
    d.appearance_mode = std::to_underlying(f.appearance_mode);
    d.info_line_align = std::to_underlying(f.info_line_align);
    d.show_image_info = f.show_image_info;
    d.glass_toolbar = f.glass_toolbar;
    d.info_show_folder = f.info_show_folder;
    d.info_show_filename = f.info_show_filename;
    d.info_show_resolution = f.info_show_resolution;
    d.info_show_codec = f.info_show_codec;
    d.letterbox = colour_in(f.letterbox_r, f.letterbox_g, f.letterbox_b);
    d.letterbox_light = colour_in(f.letterbox_light_r, f.letterbox_light_g, f.letterbox_light_b);
    d.info_opacity = f.info_opacity;
    d.panel_opacity = f.panel_opacity;
    d.startup_mode = std::to_underlying(f.startup_mode);
    d.slideshow_interval = f.slideshow_interval_secs;
    d.picker_fixed = f.picker_fixed;
    d.picker_dir = f.picker_dir;
    d.mute_live_audio = f.mute_live_audio;
    d.describe_backend = std::to_underlying(f.describe_backend);
    d.describe_endpoint = f.describe_endpoint;
    d.describe_model = f.describe_model;
    d.describe_prompt = f.describe_prompt;
    // Only the nearest of the three lengths survives here, so converting a form to a draft and
    // back can change the token limit.
    d.describe_length = length_index_of_tokens(f.describe_max_tokens);
    d.describe_auto = f.describe_auto;
    d.speak_descriptions = f.speak_descriptions;
    return d;
}

// The way back narrows the draft's values to the form's types. Every field is converted, edited or
// not, so the result should go through store_changed_fields when untouched settings must keep
// their stored values.
bridge::SettingsFormFfi SettingsDraft::to_form() const {
    bridge::SettingsFormFfi f;
    f.start_speed = static_cast<float>(start_speed);
    f.ramp_secs = static_cast<float>(ramp_secs);
    // The form holds whole numbers here, so a slider value of 29.6 is stored as 30.
    f.max_fps = rounded<std::uint32_t>(max_fps);
    f.refresh_hz = rounded<std::uint32_t>(refresh_hz);
    f.hold_delay_ms = rounded<std::uint32_t>(hold_delay_ms);
    f.scroll_action = code<bridge::ScrollAction>(scroll_action);
    f.recursive = recursive;
    f.scale_mode = code<bridge::ScaleModePref>(scale_mode);
    f.appearance_mode = code<bridge::AppearanceMode>(appearance_mode);
    f.info_line_align = code<bridge::InfoLineAlign>(info_line_align);
    f.show_image_info = show_image_info;
    f.glass_toolbar = glass_toolbar;
    f.info_show_folder = info_show_folder;
    f.info_show_filename = info_show_filename;
    f.info_show_resolution = info_show_resolution;
    f.info_show_codec = info_show_codec;
    // A colour that cannot be converted falls back to black here and to white for the light
    // variant below.
    const Rgb8 dark = srgb_bytes(letterbox).value_or(Rgb8{0, 0, 0});
    f.letterbox_r = dark.r;
    f.letterbox_g = dark.g;
    f.letterbox_b = dark.b;
    const Rgb8 light = srgb_bytes(letterbox_light).value_or(Rgb8{255, 255, 255});
    f.letterbox_light_r = light.r;
    f.letterbox_light_g = light.g;
    f.letterbox_light_b = light.b;
    // The opacities are stored as bytes, so anything outside 0 to 255 is held at the nearer end.
    f.info_opacity = rounded<std::uint8_t>(info_opacity);
    f.panel_opacity = rounded<std::uint8_t>(panel_opacity);
    f.startup_mode = code<bridge::StartupMode>(startup_mode);
    f.slideshow_interval_secs = slideshow_interval;
    f.picker_fixed = picker_fixed;
    f.picker_dir = picker_dir;
    f.mute_live_audio = mute_live_audio;
    f.describe_backend = code<bridge::DescribeBackend>(describe_backend);
    f.describe_endpoint = describe_endpoint;
    f.describe_model = describe_model;
    f.describe_prompt = describe_prompt;
    f.describe_max_tokens = tokens_of_length_index(describe_length);
    f.describe_auto = describe_auto;
    f.speak_descriptions = speak_descriptions;
    return f;
}

}  // namespace kz::shell
