// settings.toml: reading (all or nothing), writing (fixed key order and forms) and the file itself.
#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/switches.h"
#include "common/try.h"
#include "engine/settings/config_dir.h"
#include "engine/settings/settings.h"
#include "engine/settings/toml_reading.h"
#include "engine/settings/toml_writer.h"

namespace kz::engine {
namespace {

// Turns a Settings record into TOML text and back, and keeps the settings file in step with it.
// One list of keys and fields drives reading, writing, merging and the search for unknown keys, so
// a field added there takes part in each. Reading parses the text, walks the list with a
// FieldReader and gives up the whole record at the first bad value; writing walks it with a
// FieldWriter that fills a TomlWriter. Saving goes through merged_toml, which lays the fields
// changed in memory over what the file holds now. Values are clamped on load and after a merge,
// not by the readers.
constexpr std::string_view kFileName = "settings.toml";
constexpr std::string_view kHeader = "# Vorla Viewer settings (preferences only, never viewing data)\n";

// for_each_field(record, f) calls f(key, field) for a record's fields, const or not.
template <typename S, typename Record>
using IfRecord = std::enable_if_t<std::is_same_v<std::remove_const_t<S>, Record>>;

// Every field of the records with its key, in declaration order (the order of the written file):
// f(key, field of the first record, the same field of the second, ...).
template <typename F, typename... S>
    requires(sizeof...(S) > 0 && (std::is_same_v<std::remove_const_t<S>, Settings> && ...))
void for_each_settings_field(F&& f, S&... s) {
    // Each call expands the pack, so with three records f gets the key and three references to the
    // same field. The key strings are the file format: renaming one makes the old key unknown, and
    // its value is then no longer read into the field.
    f("fullscreen", s.fullscreen...);
    f("startup_mode", s.startup_mode...);
    f("recursive", s.recursive...);
    f("show_archives", s.show_archives...);
    f("start_speed", s.start_speed...);
    f("ramp_secs", s.ramp_secs...);
    f("max_advance_rate", s.max_advance_rate...);
    f("hold_delay_ms", s.hold_delay_ms...);
    f("scroll_action", s.scroll_action...);
    f("scale_mode", s.scale_mode...);
    f("full_res_radius", s.full_res_radius...);
    f("appearance_mode", s.appearance_mode...);
    f("accent_source", s.accent_source...);
    f("accent_custom", s.accent_custom...);
    f("info_line_align", s.info_line_align...);
    f("show_image_info", s.show_image_info...);
    f("glass_toolbar", s.glass_toolbar...);
    f("show_toolbar", s.show_toolbar...);
    f("info_show_folder", s.info_show_folder...);
    f("info_show_filename", s.info_show_filename...);
    f("info_show_resolution", s.info_show_resolution...);
    f("info_show_codec", s.info_show_codec...);
    f("letterbox", s.letterbox...);
    f("letterbox_light", s.letterbox_light...);
    f("info_opacity", s.info_opacity...);
    f("panel_opacity", s.panel_opacity...);
    f("slideshow_interval_secs", s.slideshow_interval_secs...);
    f("window", s.window...);
    f("picker_dir", s.picker_dir...);
    f("last_folder", s.last_folder...);
    f("mute_live_audio", s.mute_live_audio...);
    f("subtitles", s.subtitles...);
    f("forced_subtitles", s.forced_subtitles...);
    f("subtitle_style", s.subtitle_style...);
    f("describe_backend", s.describe_backend...);
    f("describe_endpoint", s.describe_endpoint...);
    f("describe_model", s.describe_model...);
    f("describe_auto", s.describe_auto...);
    f("speak_descriptions", s.speak_descriptions...);
    f("describe_prompt", s.describe_prompt...);
    f("describe_max_tokens", s.describe_max_tokens...);
    f("panel_pos_inspector", s.panel_pos_inspector...);
    f("panel_pos_tree", s.panel_pos_tree...);
    f("panel_pos_help", s.panel_pos_help...);
}

// The single-record form, so that code written against for_each_field works on Settings as it does
// on the nested records. IfRecord removes this overload unless S is Settings or const Settings,
// which keeps the three overloads apart.
template <typename S, typename F>
IfRecord<S, Settings> for_each_field(S& s, F&& f) {
    for_each_settings_field(f, s);
}

// The subtitle style's fields in declaration order: the written key order and the array form's order.
template <typename S, typename F>
IfRecord<S, SubtitleStyle> for_each_field(S& s, F&& f) {
    // The order matters beyond looks: read_record matches array elements to fields by position, so
    // moving or inserting a field changes what an existing array form means.
    f("font_family", s.font_family);
    f("size_pct", s.size_pct);
    f("color", s.color);
    f("outline_ratio", s.outline_ratio);
    f("outline_color", s.outline_color);
    f("shadow", s.shadow);
    f("background", s.background);
    f("background_radius_ratio", s.background_radius_ratio);
    f("background_pad_ratio", s.background_pad_ratio);
    f("vertical_offset_pct", s.vertical_offset_pct);
    f("max_line_pct", s.max_line_pct);
    f("line_spacing", s.line_spacing);
    f("opacity", s.opacity);
}

// The same double duty for the shadow: an array [0.1, 0.2] sets dx_ratio and dy_ratio and leaves
// blur_ratio and color at their defaults.
template <typename S, typename F>
IfRecord<S, Shadow> for_each_field(S& s, F&& f) {
    f("dx_ratio", s.dx_ratio);
    f("dy_ratio", s.dy_ratio);
    f("blur_ratio", s.blur_ratio);
    f("color", s.color);
}

// ---------------------------------------------------------------------------------------------------
// Reading

template <typename T>
using Read = std::expected<T, SettingsError>;

// Builds the message as place, key, reason, joined by colons. The place comes from the node
// itself, so an error in a nested value points at that value and not at the table around it.
[[nodiscard]] std::unexpected<SettingsError> fail(const toml::node& at, std::string_view key, std::string_view what) {
    return std::unexpected(SettingsError{toml_place(at.source()) + ": " + std::string(key) + ": " + std::string(what)});
}

// Satisfied by a type for which SettingsEnum is specialized with its texts. FieldReader and
// FieldWriter use it to send enumerations down the text route before they look at other kinds.
template <typename E>
concept SettingsEnumeration = requires {
    SettingsEnum<E>::texts;
};

// Declared without a general body: a field type that is neither an enumeration nor a nested record
// needs its own specialization below, and one that lacks it fails to link.
template <typename T>
[[nodiscard]] Read<T> read_value(const toml::node& n, std::string_view key);

template <typename T>
[[nodiscard]] Read<T> read_integer(const toml::node& n, std::string_view key) {
    // bool is shut out because std::in_range does not accept it, and because a TOML boolean is a
    // different kind of value from an integer.
    static_assert(std::is_integral_v<T> && !std::is_same_v<T, bool>);
    const auto* v = n.as_integer();
    if (!v) return fail(n, key, "expected an integer");
    const std::int64_t i = v->get();
    // The check compares by value across signedness before the cast can wrap: 300 is refused for a
    // std::uint8_t, where the cast alone would give 44, and -1 is refused for a std::uint32_t.
    if (!std::in_range<T>(i)) return fail(n, key, "integer " + std::to_string(i) + " is out of range");
    return static_cast<T>(i);
}

// A float, or an integer taken as the same number.
[[nodiscard]] Read<double> read_number(const toml::node& n, std::string_view key) {
    // Both node kinds are tried because TOML tells 4 from 4.0, and a user who types the first for
    // a float field should not lose the file over it.
    if (const auto* f = n.as_floating_point()) return f->get();
    if (const auto* i = n.as_integer()) return static_cast<double>(i->get());
    return fail(n, key, "expected a number");
}

// The first `count` elements of an array that must hold at least that many.
[[nodiscard]] Read<const toml::array*> read_array(const toml::node& n, std::string_view key, std::size_t count,
                                                  std::string_view what) {
    const auto* a = n.as_array();
    if (!a) return fail(n, key, "expected an array of " + std::string(what));
    // Only too few elements is an error; extra ones are ignored by the callers, so [10, 20, 30,
    // 40] read as an Rgb gives 10, 20, 30.
    if (a->size() < count) {
        return fail(
            n, key,
            "expected " + std::to_string(count) + " " + std::string(what) + ", found " + std::to_string(a->size()));
    }
    return a;
}

template <>
Read<bool> read_value<bool>(const toml::node& n, std::string_view key) {
    if (const auto* b = n.as_boolean()) return b->get();
    return fail(n, key, "expected true or false");
}
template <>
Read<float> read_value<float>(const toml::node& n, std::string_view key) {
    // TOML floats are parsed as doubles, so the value is narrowed here to the nearest float.
    return static_cast<float>(KZ_TRY(read_number(n, key)));
}
template <>
Read<double> read_value<double>(const toml::node& n, std::string_view key) {
    return read_number(n, key);
}
template <>
Read<std::uint8_t> read_value<std::uint8_t>(const toml::node& n, std::string_view key) {
    return read_integer<std::uint8_t>(n, key);
}
template <>
Read<std::uint32_t> read_value<std::uint32_t>(const toml::node& n, std::string_view key) {
    return read_integer<std::uint32_t>(n, key);
}
template <>
Read<std::string> read_value<std::string>(const toml::node& n, std::string_view key) {
    if (const auto* s = n.as_string()) return s->get();
    return fail(n, key, "expected a string");
}
template <>
Read<std::filesystem::path> read_value<std::filesystem::path>(const toml::node& n, std::string_view key) {
    return std::filesystem::path(KZ_TRY(read_value<std::string>(n, key)));
}
template <>
Read<Rgb> read_value<Rgb>(const toml::node& n, std::string_view key) {
    const auto* a = KZ_TRY(read_array(n, key, 3, "colour components"));
    // The indexing needs no check of its own since read_array has made sure of three elements.
    // Each component must be an integer from 0 to 255; a float such as 10.0 is refused.
    return Rgb{KZ_TRY(read_integer<std::uint8_t>((*a)[0], key)), KZ_TRY(read_integer<std::uint8_t>((*a)[1], key)),
               KZ_TRY(read_integer<std::uint8_t>((*a)[2], key))};
}
template <>
Read<Rgba> read_value<Rgba>(const toml::node& n, std::string_view key) {
    const auto* a = KZ_TRY(read_array(n, key, 4, "colour components"));
    return Rgba{KZ_TRY(read_integer<std::uint8_t>((*a)[0], key)), KZ_TRY(read_integer<std::uint8_t>((*a)[1], key)),
                KZ_TRY(read_integer<std::uint8_t>((*a)[2], key)), KZ_TRY(read_integer<std::uint8_t>((*a)[3], key))};
}
template <>
Read<PanelPos> read_value<PanelPos>(const toml::node& n, std::string_view key) {
    const auto* a = KZ_TRY(read_array(n, key, 2, "numbers"));
    // The elements go through the float reader, so whole numbers without a point are accepted as
    // well.
    return PanelPos{KZ_TRY(read_value<float>((*a)[0], key)), KZ_TRY(read_value<float>((*a)[1], key))};
}

// A table with x, y, w and h (other keys skipped), or an array whose first four elements are they.
template <>
Read<WindowGeometry> read_value<WindowGeometry>(const toml::node& n, std::string_view key) {
    // Both forms are first brought down to the same four node pointers, in the order x, y, w, h,
    // so the range checks at the end are written once.
    const toml::node* parts[4] = {};
    static constexpr std::string_view kNames[4] = {"x", "y", "w", "h"};
    if (const auto* t = n.as_table()) {
        for (int i = 0; i < 4; ++i) {
            parts[i] = t->get(kNames[i]);
            // A window table has to be complete: unlike the nested style records, no part falls
            // back to a default, because a size without a position is not a usable geometry.
            if (!parts[i]) return fail(n, key, "missing key " + std::string(kNames[i]));
        }
    } else if (n.is_array()) {
        const auto* a = KZ_TRY(read_array(n, key, 4, "integers"));
        for (int i = 0; i < 4; ++i) parts[i] = a->get(static_cast<std::size_t>(i));
    } else {
        return fail(n, key, "expected a table or an array");
    }
    // The position is signed and may be negative, while a negative width or height fails the range
    // check. An error here carries the name of the whole field, not of the part.
    return WindowGeometry{
        KZ_TRY(read_integer<std::int32_t>(*parts[0], key)), KZ_TRY(read_integer<std::int32_t>(*parts[1], key)),
        KZ_TRY(read_integer<std::uint32_t>(*parts[2], key)), KZ_TRY(read_integer<std::uint32_t>(*parts[3], key))};
}

// An enumeration: its case's exact text, or a table holding one entry, the case's text, whose value is
// an empty table or an empty array.
template <SettingsEnumeration E>
[[nodiscard]] Read<E> read_enum(const toml::node& n, std::string_view key) {
    // Built up front because two of the failures below quote it: a value of the wrong kind and a
    // text that matches no case.
    std::string expected = "expected one of";
    for (auto text : SettingsEnum<E>::texts) expected += " \"" + std::string(text) + "\"";
    // Only a view of characters held by the node, either its string or the key in its table, so it
    // stays valid for the rest of the function.
    std::string_view text;
    if (const auto* s = n.as_string()) {
        text = s->get();
    } else if (const auto* t = n.as_table()) {
        // With two entries there would be no telling which case is meant, and an empty table names
        // none. The check also makes it valid to dereference the first iterator below.
        if (t->size() != 1) return fail(n, key, "a table naming a case must hold exactly one entry");
        auto entry = t->cbegin();  // the iterator owns the key/value pair it hands out
        const toml::node& value = entry->second;
        bool empty = (value.is_table() && value.as_table()->empty()) || (value.is_array() && value.as_array()->empty());
        if (!empty) return fail(n, key, "the case entry must hold an empty table or array");
        text = entry->first.str();
    } else {
        return fail(n, key, expected);
    }
    // The lookup gives an empty result for an unknown text, which is reported as an error and not
    // replaced by a default: one misspelt case rejects the whole file.
    if (auto e = enum_from_text<E>(text)) return *e;
    return fail(n, key, "no such case \"" + std::string(text) + "\" (" + expected + ")");
}

// Reads the fields of `record` from a table (by key; unknown keys skipped) or an array (by position;
// missing elements keep their defaults). A date-time counts as a table with no known key.
template <typename Record>
[[nodiscard]] Read<Record> read_record(const toml::node& n, std::string_view key);

// Reads one node into one field, picking the reader from the field's type. Failures are kept in
// error instead of returned, since the field walk has no way to stop early; callers test error
// before each take, so the first failure is the one reported.
struct FieldReader {
    std::optional<SettingsError> error;

    template <typename T>
    void take(const toml::node& n, std::string_view key, T& field) {
        // Chosen at compile time, as read_value has no specialization for enumerations or nested
        // records and must not be named for them.
        if constexpr (SettingsEnumeration<T>) {
            auto r = read_enum<T>(n, key);
            if (r)
                field = *r;
            else
                error = r.error();
        } else if constexpr (std::is_same_v<T, SubtitleStyle> || std::is_same_v<T, Shadow>) {
            auto r = read_record<T>(n, key);
            if (r)
                field = std::move(*r);
            else
                error = r.error();
        } else {
            auto r = read_value<T>(n, key);
            if (r)
                field = std::move(*r);
            else
                error = r.error();
        }
    }
    // Overload resolution prefers this one for optional fields, being more specialized. The value
    // is read into a local first, so a failure leaves the field as it was. It relies on error
    // being empty on entry, otherwise a good value would be dropped.
    template <typename T>
    void take(const toml::node& n, std::string_view key, std::optional<T>& field) {
        T value{};
        take(n, key, value);
        if (!error) field = std::move(value);
    }
};

template <typename Record>
[[nodiscard]] Read<Record> read_record(const toml::node& n, std::string_view key) {
    Record record;
    if (is_toml_datetime(n)) return record;
    const auto* table = n.as_table();
    const auto* array = n.as_array();
    if (!table && !array) return fail(n, key, "expected a table");
    FieldReader reader;
    std::size_t index = 0;
    for_each_field(record, [&](std::string_view field_key, auto& field) {
        // The walk cannot be broken off, so after a failure the remaining fields are passed over
        // here.
        if (reader.error) return;
        // Each field uses up one position in the array form. Past the end the lookup gives null,
        // as does a missing key in a table, and the field keeps its default.
        const toml::node* value = table ? table->get(field_key) : array->get(index++);
        if (value) reader.take(*value, field_key, field);
    });
    if (reader.error) return std::unexpected(*reader.error);
    return record;
}

// ---------------------------------------------------------------------------------------------------
// Writing

struct FieldWriter {
    TomlWriter& out;

    template <typename T>
    void operator()(std::string_view key, const T& field) {
        if constexpr (SettingsEnumeration<T>) {
            out.value(key, toml_string(enum_text(field)));
        } else if constexpr (std::is_same_v<T, bool>) {
            // Tested before the integers, because bool counts as an integral type and would
            // otherwise be written as 0 or 1.
            out.value(key, toml_bool(field));
        } else if constexpr (std::is_floating_point_v<T>) {
            out.value(key, toml_float(field));  // each in its own type's shortest form
        } else if constexpr (std::is_integral_v<T>) {
            out.value(key, toml_integer(field));
        } else if constexpr (std::is_same_v<T, std::string>) {
            // A string that is not valid UTF-8 is left out, key and all. TOML text must be UTF-8,
            // so writing it would make the whole file unreadable at the next load, while a missing
            // key costs just this one value.
            if (is_utf8(field)) out.value(key, toml_string(field));
        } else if constexpr (std::is_same_v<T, std::filesystem::path>) {
            // Paths may hold arbitrary bytes on some systems, so the same rule applies to them.
            if (is_utf8(field.native())) out.value(key, toml_string(field.native()));
        } else if constexpr (std::is_same_v<T, Rgb>) {
            const std::string parts[] = {toml_integer(field.r), toml_integer(field.g), toml_integer(field.b)};
            out.array(key, parts);
        } else if constexpr (std::is_same_v<T, Rgba>) {
            const std::string parts[] = {toml_integer(field.r), toml_integer(field.g), toml_integer(field.b),
                                         toml_integer(field.a)};
            out.array(key, parts);
        } else if constexpr (std::is_same_v<T, PanelPos>) {
            const std::string parts[] = {toml_float(field[0]), toml_float(field[1])};
            out.array(key, parts);
        } else {
            // Nested records become tables of their own after the plain keys.
            static_assert(std::is_same_v<T, WindowGeometry> || std::is_same_v<T, SubtitleStyle> ||
                          std::is_same_v<T, Shadow>);
        }
    }
    template <typename T>
    void operator()(std::string_view key, const std::optional<T>& field) {
        // TOML has no null, so an unset field is written as no key at all, and reading leaves such
        // a field at its default.
        if (field) (*this)(key, *field);
    }
};

}  // namespace

// Missing keys keep their defaults and unknown keys are ignored, but one value of the wrong kind
// or out of range fails the whole text. The result is not clamped; load and merged_toml do that.
std::expected<Settings, SettingsError> Settings::from_toml(std::string_view text) {
    auto parsed = toml::parse(text);
    // toml++ reports a syntax error through the result here, since it is built without exceptions.
    // The table may be taken only after this test.
    if (!parsed) return std::unexpected(SettingsError{toml_error_text(parsed.error())});
    const toml::table& root = parsed.table();
    Settings settings;
    FieldReader reader;
    for_each_field(settings, [&](std::string_view key, auto& field) {
        if (reader.error) return;
        if (const toml::node* value = root.get(key)) reader.take(*value, key, field);
    });
    if (reader.error) return std::unexpected(*reader.error);
    return settings;
}

namespace {

// The file text of a record; the entries of `kept` whose keys name no field follow its plain keys,
// each on one line, so what a newer version (or the user) put there survives our saves.
std::string settings_text(const Settings& s, const toml::table* kept) {
    TomlWriter out;
    FieldWriter write{out};
    // This pass writes the plain keys; the nested records fall through FieldWriter without output
    // and get their tables further down.
    for_each_field(s, write);
    if (kept) {
        // The kept entries have to come before the first table header, because in TOML a key after
        // a header belongs to that table. For the same reason a kept table is written inline on
        // one line.
        for (const auto& [key, value] : *kept) {
            bool known = false;
            // Unset fields count as known too, so a value cleared in memory is not brought back
            // from the old file.
            for_each_field(s, [&](std::string_view field_key, const auto&) { known = known || field_key == key.str(); });
            if (!known) out.value(key.str(), toml_inline_value(value));
        }
    }
    // Tables come last. The window has no field walk of its own, so its keys are spelled out here
    // and must match the names its reader looks up.
    if (s.window) {
        out.table("window");
        out.value("x", toml_integer(s.window->x));
        out.value("y", toml_integer(s.window->y));
        out.value("w", toml_integer(s.window->w));
        out.value("h", toml_integer(s.window->h));
    }
    out.table("subtitle_style");
    for_each_field(s.subtitle_style, write);
    // The walk just above skips the shadow, which needs its own header; with no shadow set, no
    // table is written and it reads back as the default.
    if (s.subtitle_style.shadow) {
        out.table("subtitle_style.shadow");
        for_each_field(*s.subtitle_style.shadow, write);
    }
    return std::string(kHeader) + out.text();
}

}  // namespace

// Merges three versions field by field: the file now, this record, and the earlier state in since.
// If start_speed was 1 in since, is 2 here and 3 on disk, 2 is written; if it is still 1 here, the
// 3 on disk stays. Nested records are compared and copied whole.
std::string Settings::merged_toml(const std::optional<std::string>& now, const std::optional<Settings>& since) const {
    const Settings& mine = *this;
    // With no file, or one that does not parse or read as settings, there is nothing to merge
    // with, and this record is written in full.
    if (!now) return settings_text(mine, nullptr);
    auto parsed = toml::parse(*now);
    if (!parsed) return settings_text(mine, nullptr);
    // The text is read a second time as typed fields for the merge, while the parsed table stays
    // alive to supply the entries that name no field.
    auto on_disk = Settings::from_toml(*now);
    if (!on_disk) return settings_text(mine, nullptr);
    // Without an earlier state no change can be told apart, so every field here wins and just the
    // unknown entries are taken from the file.
    if (!since) return settings_text(mine, &parsed.table());
    Settings out = std::move(*on_disk);
    for_each_settings_field(
        [](std::string_view, auto& to, const auto& from, const auto& before) {
            if (from != before) to = from;
        },
        out, mine, *since);
    // The disk values come straight from from_toml and were never clamped, so the mixture is
    // brought into range before it is written.
    out.clamp();
    return settings_text(out, &parsed.table());
}

std::string Settings::to_toml() const { return settings_text(*this, nullptr); }

// Has no way to fail: a missing directory, an unreadable file or one bad value each lead to the
// defaults, which are clamped like any other result.
Settings Settings::load() {
    Settings settings;
    if (auto dir = config::config_dir()) {
        if (auto text = config::read_utf8_file(*dir / kFileName)) {
            if (auto read = from_toml(*text)) settings = std::move(*read);
        }
    }
    settings.clamp();
    return settings;
}

std::expected<void, config::WriteError> Settings::save_changes(const std::optional<Settings>& since) const {
    auto dir = config::config_dir();
    if (!dir) return std::unexpected(config::no_config_dir_error());
    // The readable test holds a file to the same rules as loading: valid UTF-8 that from_toml
    // accepts in full.
    static constexpr config::ConfigFile kFile{
        .name = kFileName,
        .tag = "settings",
        .readable = [](std::string_view bytes) { return is_utf8(bytes) && from_toml(bytes).has_value(); },
    };
    // The new text is computed from the contents handed to the callback, not from an earlier read,
    // so the merge sees the file as it is at that point.
    return config::update_config_file(
        *dir, kFile, [&](const std::optional<std::string>& now) { return merged_toml(now, since); });
}

}  // namespace kz::engine
