/*
 * Supplies the display labels for track languages and codecs, rates subtitle codecs by kind, and
 * looks up where a track's data lives. The label functions try fixed tables or comparisons first
 * and fall back to the tag as written or to the upper-cased codec name, so an unknown value still
 * gets a label. MediaTrackCatalog maps track ids to locators, guarded by an owner token, and the
 * to_string overloads render those locators as text. The only shared state is a case map built on
 * first use and the constant tables.
 */
#include "decode/ffmpeg/track_catalog.h"

#include <unicode/ucasemap.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "common/ascii_text.h"
#include "common/utf8.h"

namespace kz::decode::ffmpeg {
namespace {


// An initializer_list does not own its elements. The entries are built in place in a static table,
// which keeps the codes alive for the whole run.
struct Language {
    std::string_view name;
    std::initializer_list<std::string_view> codes;  // two-letter codes first, then three-letter ones
};

// The languages shown by name; any other code is shown as written.
const Language kLanguages[] = {
    {"English", {"en", "eng"}},
    {"French", {"fr", "fra", "fre"}},
    {"Spanish", {"es", "spa"}},
    {"German", {"de", "deu", "ger"}},
    {"Italian", {"it", "ita"}},
    {"Portuguese", {"pt", "por"}},
    {"Dutch", {"nl", "nld", "dut"}},
    {"Russian", {"ru", "rus"}},
    {"Japanese", {"ja", "jpn"}},
    {"Chinese", {"zh", "zho", "chi"}},
    {"Korean", {"ko", "kor"}},
    {"Arabic", {"ar", "ara"}},
    {"Hindi", {"hi", "hin"}},
    {"Bengali", {"bn", "ben"}},
    {"Punjabi", {"pa", "pan"}},
    {"Tamil", {"ta", "tam"}},
    {"Telugu", {"te", "tel"}},
    {"Thai", {"th", "tha"}},
    {"Vietnamese", {"vi", "vie"}},
    {"Indonesian", {"id", "ind"}},
    {"Malay", {"ms", "msa", "may"}},
    {"Turkish", {"tr", "tur"}},
    {"Polish", {"pl", "pol"}},
    {"Ukrainian", {"uk", "ukr"}},
    {"Czech", {"cs", "ces", "cze"}},
    {"Slovak", {"sk", "slk", "slo"}},
    {"Hungarian", {"hu", "hun"}},
    {"Romanian", {"ro", "ron", "rum"}},
    {"Bulgarian", {"bg", "bul"}},
    {"Greek", {"el", "ell", "gre"}},
    {"Hebrew", {"he", "heb"}},
    {"Persian", {"fa", "fas", "per"}},
    {"Swedish", {"sv", "swe"}},
    {"Norwegian", {"no", "nb", "nor", "nob"}},
    {"Danish", {"da", "dan"}},
    {"Finnish", {"fi", "fin"}},
    {"Icelandic", {"is", "isl", "ice"}},
    {"Estonian", {"et", "est"}},
    {"Latvian", {"lv", "lav"}},
    {"Lithuanian", {"lt", "lit"}},
    {"Slovenian", {"sl", "slv"}},
    {"Croatian", {"hr", "hrv"}},
    {"Serbian", {"sr", "srp"}},
    {"Bosnian", {"bs", "bos"}},
    {"Macedonian", {"mk", "mkd", "mac"}},
    {"Albanian", {"sq", "sqi", "alb"}},
    {"Catalan", {"ca", "cat"}},
    {"Basque", {"eu", "eus", "baq"}},
    {"Galician", {"gl", "glg"}},
    {"Welsh", {"cy", "cym", "wel"}},
    {"Irish", {"ga", "gle"}},
    {"Swahili", {"sw", "swa"}},
    {"Afrikaans", {"af", "afr"}},
    {"Urdu", {"ur", "urd"}},
    {"Malayalam", {"ml", "mal"}},
    {"Kannada", {"kn", "kan"}},
    {"Marathi", {"mr", "mar"}},
    {"Gujarati", {"gu", "guj"}},
    {"Filipino", {"tl", "fil", "tgl"}},
    {"Latin", {"la", "lat"}},
};

// Expects lower case, since the comparison is exact; language_display lowers the code first. The
// returned view points at a string literal in the table and stays valid.
std::optional<std::string_view> language_name(std::string_view code) {
    if (code.size() != 2 && code.size() != 3) return std::nullopt;
    for (const Language& l : kLanguages)
        for (const std::string_view c : l.codes)
            if (c == code) return l.name;
    return std::nullopt;
}

// The text before the first '_' or '-'.
std::string_view primary_subtag(std::string_view tag) { return tag.substr(0, tag.find_first_of("_-")); }

// Returns null when ICU cannot open the map. That result is kept as well, so a failure is not
// retried and callers must handle null on every call.
const UCaseMap* root_case_map() {
    // Built once; ICU allows concurrent use of a case map nobody modifies.
    static const UCaseMap* map = [] {
        UErrorCode status = U_ZERO_ERROR;
        UCaseMap* m = ucasemap_open("", 0, &status);
        return U_FAILURE(status) ? nullptr : m;
    }();
    return map;
}

std::string unicode_upper(std::string_view text) {
    const UCaseMap* map = root_case_map();
    // ICU takes lengths as 32-bit integers; stopping at a quarter of that range leaves room for
    // the result to grow. Longer texts, or a missing case map, get ASCII upper-casing, which
    // leaves other letters as they are.
    if (!map || text.size() > INT32_MAX / 4) return ascii_upper(text);
    // Upper-casing can grow a text (ß becomes SS); ICU says how much room it needs.
    std::string out(text.size() + 16, '\0');
    UErrorCode status = U_ZERO_ERROR;
    int32_t n = ucasemap_utf8ToUpper(map, out.data(), static_cast<int32_t>(out.size()), text.data(),
                                     static_cast<int32_t>(text.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        // On overflow n is the full length needed. Exactly n bytes are enough: having no room for
        // a terminating NUL is only a warning to ICU, which U_FAILURE does not count.
        out.assign(static_cast<std::size_t>(n), '\0');
        // ICU functions return at once when handed a failed status, so without this reset the
        // second call would do nothing.
        status = U_ZERO_ERROR;
        n = ucasemap_utf8ToUpper(map, out.data(), static_cast<int32_t>(out.size()), text.data(),
                                 static_cast<int32_t>(text.size()), &status);
    }
    if (U_FAILURE(status)) return ascii_upper(text);
    // Cuts off the unused slack; n is the length ICU wrote, without a terminator.
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// Merges several lambdas into one callable, so that std::visit picks the one matching the
// variant's current alternative. An alternative added to a variant without a lambda for it fails
// to compile.
template <class... Ts>
struct Overload : Ts... {
    using Ts::operator()...;
};
template <class... Ts>
Overload(Ts...) -> Overload<Ts...>;  // clang 16 does not deduce aggregate bases by itself

// Escapes only quotes and backslashes, so that the closing quote stays recognisable. Control
// characters such as line breaks go through unchanged.
std::string quote_text(std::string_view s) {
    std::string out = "\"";
    for (const char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

}  // namespace

std::string to_string(AvGroup group) { return group == AvGroup::Audible ? "Audible" : "Legible"; }

// File names and archive entry names need not be valid UTF-8, hence utf8_lossy before quoting. The
// result is for reading; the original bytes cannot always be recovered from it.
std::string to_string(const SidecarOrigin& origin) {
    return std::visit(
        Overload{[](const SidecarOrigin::Path& p) { return "Path(" + quote_text(utf8_lossy(p.path.native())) + ")"; },
                 [](const SidecarOrigin::ArchiveEntry& a) {
                     return "ArchiveEntry { archive: " + quote_text(utf8_lossy(a.archive.native())) +
                            ", entry: " + quote_text(utf8_lossy(a.entry)) + " }";
                 }},
        origin.where);
}

std::string to_string(const TrackLocator& locator) {
    return std::visit(
        Overload{[](const TrackLocator::FfStream& s) { return "FfStream(" + std::to_string(s.index) + ")"; },
                 [](const TrackLocator::MfStream& s) { return "MfStream(" + std::to_string(s.stream) + ")"; },
                 [](const TrackLocator::AvOption& o) {
                     std::string bytes;
                     for (const std::uint8_t b : o.property_list) {
                         if (!bytes.empty()) bytes += ", ";
                         // The byte is promoted to int and printed as a decimal number, not as a
                         // character: 65 appears as 65. An empty list prints as [].
                         bytes += std::to_string(b);
                     }
                     return "AvOption { group: " + to_string(o.group) + ", property_list: [" + bytes + "] }";
                 },
                 [](const TrackLocator::Sidecar& s) { return "Sidecar(" + to_string(s.origin) + ")"; }},
        locator.where);
}

// Ids are unique only within one catalog, so the token keeps an id from another catalog from
// finding an unrelated track under the same number. The pointer refers into the map: adding other
// ids leaves it valid, while set_locator on the same id changes what it points to.
const TrackLocator* MediaTrackCatalog::locator(std::uint64_t owner_token, std::uint64_t id) const {
    if (owner_token != owner) return nullptr;
    const auto it = locators.find(id);
    return it == locators.end() ? nullptr : &it->second;
}

// Touches only the map. The matching MediaTrack in `audio` or `subtitles` has to be added
// separately.
void MediaTrackCatalog::set_locator(std::uint64_t id, TrackLocator locator) {
    locators.insert_or_assign(id, std::move(locator));
}

namespace tracks {

std::optional<std::string> normalize_lang(std::string_view tag) {
    const std::string_view t = trim_ascii(tag);
    if (t.empty()) return std::nullopt;
    // Only the lowered primary part is tested, so "UND-Latn" counts as no language. A tag that
    // passes keeps its case and its further parts: " en-US " gives "en-US".
    const std::string primary = ascii_lower(primary_subtag(t));
    for (const char* none : {"und", "mis", "mul", "zxx", "qaa"})
        if (primary == none) return std::nullopt;
    return std::string(t);
}

std::string upper_fallback(std::string_view name) {
    std::string spaced(name);
    std::replace(spaced.begin(), spaced.end(), '_', ' ');
    return unicode_upper(spaced);
}

std::string language_display(std::string_view tag) {
    const std::string_view t = trim_ascii(tag);
    const std::string_view primary_raw = primary_subtag(t);
    std::string_view region_raw;
    // A shorter primary part means a separator stands right after it, so skipping one character
    // stays in range. For "en-US-x" the rest is "US-x", cut to "US", and the result is "English
    // (US)"; for "en-" the region is empty and the result is "English".
    if (primary_raw.size() < t.size()) {
        region_raw = t.substr(primary_raw.size() + 1);
        region_raw = region_raw.substr(0, region_raw.find_first_of("_-"));
    }
    const auto name = language_name(ascii_lower(primary_raw));
    if (!name) return std::string(t);
    if (region_raw.empty()) return std::string(*name);
    return std::string(*name) + " (" + ascii_upper(region_raw) + ")";
}

// Names are compared exactly and in lower case. Decoder variants such as mp3 and mp3float share a
// label, so the choice of decoder does not show in the track list.
std::string audio_codec_display(std::string_view n, std::optional<int> profile) {
    if (n == "aac" || n == "aac_latm") return "AAC";
    if (n == "ac3") return "AC-3";
    if (n == "eac3") return "E-AC-3";
    if (n == "dts") {
        // The profile matters for DTS alone: 60 gives "DTS-HD MA", while a missing profile becomes
        // -1 and, like any number not listed, gives plain "DTS".
        switch (profile.value_or(-1)) {
            case 30:
                return "DTS-ES";
            case 40:
                return "DTS 96/24";
            case 50:
                return "DTS-HD HRA";
            case 60:
                return "DTS-HD MA";
            case 70:
                return "DTS Express";
            default:
                return "DTS";
        }
    }
    if (n == "mlp") return "MLP";
    if (n == "truehd") return "TrueHD";
    if (n == "mp1" || n == "mp1float") return "MP1";
    if (n == "mp2" || n == "mp2float") return "MP2";
    if (n == "mp3" || n == "mp3float") return "MP3";
    if (n == "flac") return "FLAC";
    if (n == "alac") return "ALAC";
    if (n == "opus") return "Opus";
    if (n == "vorbis") return "Vorbis";
    if (n == "wmav1" || n == "wmav2" || n == "wmapro" || n == "wmalossless") return "WMA";
    if (n == "speex") return "Speex";
    if (n == "amr_nb" || n == "amr_wb") return "AMR";
    if (n == "atrac3" || n == "atrac3p" || n == "atrac9") return "ATRAC";
    if (n == "dsd_lsbf" || n == "dsd_msbf" || n == "dsd_lsbf_planar" || n == "dsd_msbf_planar") return "DSD";
    // The prefixes cover whole families: "pcm_s16le" gives "PCM". "adpcm_ms" does not begin with
    // "pcm_", so the order of these two tests does not matter.
    if (n.starts_with("pcm_")) return "PCM";
    if (n.starts_with("adpcm_")) return "ADPCM";
    return upper_fallback(n);
}

// A codec missing from the table is still shown, through upper_fallback: "arib_caption" becomes
// "ARIB CAPTION".
std::string subtitle_codec_display(std::string_view n) {
    static constexpr std::pair<std::string_view, std::string_view> kLabels[] = {
        {"srt", "SubRip"},
        {"subrip", "SubRip"},
        {"ass", "ASS"},
        {"ssa", "SSA"},
        {"webvtt", "WebVTT"},
        {"mov_text", "Timed Text"},
        {"text", "Text"},
        {"xsub", "XSUB"},
        {"mpl2", "MPL2"},
        {"sami", "SAMI"},
        {"stl", "Spruce STL"},
        {"pjs", "PJS"},
        {"eia_608", "EIA-608"},
        {"cea_708", "CEA-708"},
        {"jacosub", "JACOsub"},
        {"vplayer", "VPlayer"},
        {"microdvd", "MicroDVD"},
        {"realtext", "RealText"},
        {"subviewer", "SubViewer"},
        {"subviewer1", "SubViewer"},
        {"dvd_subtitle", "VobSub"},
        {"dvb_subtitle", "DVB Subtitle"},
        {"dvb_teletext", "Teletext"},
        {"hdmv_pgs_subtitle", "PGS"},
        {"hdmv_text_subtitle", "HDMV Text"},
    };
    for (const auto& [name, label] : kLabels)
        if (name == n) return std::string(label);
    return upper_fallback(n);
}

// Works from its own lists, apart from the label table, so a new codec may need an entry in both.
// eia_608, cea_708 and dvb_teletext have labels but no entry here and give 4, as does an empty
// name.
std::uint8_t subtitle_capability(std::string_view n) {
    static constexpr std::string_view kPlain[] = {
        "srt",      "subrip",   "webvtt",    "mov_text",   "text",
        "mpl2",     "stl",      "pjs",       "jacosub",    "vplayer",
        "microdvd", "realtext", "subviewer", "subviewer1", "hdmv_text_subtitle"};
    static constexpr std::string_view kStyled[] = {"ass", "ssa", "sami"};
    static constexpr std::string_view kBitmap[] = {"xsub", "dvd_subtitle", "dvb_subtitle", "hdmv_pgs_subtitle"};
    // Generic because the three arrays differ in length and therefore in type. No name is in two
    // lists, so the order of the tests is free.
    const auto in = [n](const auto& list) { return std::find(std::begin(list), std::end(list), n) != std::end(list); };
    if (in(kPlain)) return 1;
    if (in(kStyled)) return 2;
    if (in(kBitmap)) return 3;
    return 4;
}

}  // namespace tracks

}  // namespace kz::decode::ffmpeg
