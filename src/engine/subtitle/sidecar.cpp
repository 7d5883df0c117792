/*
 * Turns the files lying beside a video into external subtitle tracks, and their bytes into UTF-8
 * text. `discover` runs each sibling name through `parse_sidecar`, which splits it into words and
 * sorts them into flags, a language and a title, then adds where the file lies. `sidecar_tracks`
 * turns those matches into catalog entries, each paired with a locator holding that origin.
 * `decode_sidecar_text` stands apart from this chain and works on bytes already read. The order of
 * the tests matters in both the name parsing and the decoding, because an earlier test claims
 * input that a later one would also accept.
 */
#include "engine/subtitle/sidecar.h"

#include <algorithm>
#include <array>

#include "common/ascii_text.h"
#include "common/utf8.h"

namespace kz::engine::sidecar {
namespace {

namespace ff = decode::ffmpeg;

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Both separators count on every platform, as the name may be an archive entry or a path. A name
// ending in a separator gives an empty result.
std::string_view file_name_of(std::string_view name) {
    const std::size_t slash = name.find_last_of("/\\");
    return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

// Counts decoded characters, not bytes, so that a word of two Chinese characters, six bytes long,
// counts as two against the minimum length in `classify`.
std::size_t char_count(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t pos = 0; pos < text.size(); ++count) pos += decode_utf8_at(text, pos).length;
    return count;
}

// English names of the languages a name word may spell out in full ("English", "french").
const std::vector<std::string>& language_names() {
    // Built on the first call and shared afterwards; the language guarantees that concurrent first
    // calls build it once.
    static const std::vector<std::string> names = [] {
        static constexpr std::array<std::string_view, 60> kCodes = {
            "en", "fr", "es", "de", "it", "pt", "nl", "ru", "ja", "zh", "ko", "ar", "hi", "bn", "pa",
            "ta", "te", "th", "vi", "id", "ms", "tr", "pl", "uk", "cs", "sk", "hu", "ro", "bg", "el",
            "he", "fa", "sv", "no", "da", "fi", "is", "et", "lv", "lt", "sl", "hr", "sr", "bs", "mk",
            "sq", "ca", "eu", "gl", "cy", "ga", "sw", "af", "ur", "ml", "kn", "mr", "gu", "fil", "la"};
        std::vector<std::string> out;
        for (std::string_view code : kCodes) out.push_back(ff::tracks::language_display(code));
        return out;
    }();
    return names;
}

enum class Word : std::uint8_t { Language, Title, Dropped };

// What a word that is not a flag is, while no language has been found.
Word classify(std::string_view word) {
    const std::string_view t = trim_unicode_space(word);
    if (t.empty()) return Word::Title;
    const std::string_view primary = t.substr(0, t.find_first_of("-_"));
    // Only the part before "-" or "_" has to look like a language code, so "pt-BR" is tested
    // through its two letters "pt".
    if ((primary.size() == 2 || primary.size() == 3) && std::all_of(primary.begin(), primary.end(), is_ascii_letter)) {
        // A display name equal to the word itself means that no name is known for it.
        const bool has_name = ff::tracks::language_display(t) != t;
        const bool placeholder = !ff::tracks::normalize_lang(t);  // und, mul, zxx, ...
        // A placeholder that has a display name is kept as title text, while one without a name is
        // dropped by the next line. A short word that is neither named nor a placeholder falls
        // through and ends up as a title.
        if (has_name) return placeholder ? Word::Title : Word::Language;
        if (placeholder) return Word::Dropped;
    }
    if (char_count(t) >= 4) {
        const auto& names = language_names();
        if (std::any_of(names.begin(), names.end(), [&](const std::string& n) { return equals_ignoring_ascii_case(t, n); }))
            return Word::Language;
    }
    return Word::Title;
}

}  // namespace

// The views returned point at string literals, so `SidecarMatch::codec` can hold one with no owner
// behind it.
std::optional<std::string_view> sidecar_codec(std::string_view extension) {
    const std::string ext = ascii_lower(extension);
    if (ext == "srt") return "subrip";
    if (ext == "vtt" || ext == "webvtt") return "webvtt";
    if (ext == "ass") return "ass";
    if (ext == "ssa") return "ssa";
    if (ext == "sub") return "microdvd";
    if (ext == "smi" || ext == "sami") return "sami";
    return std::nullopt;
}

// Each assignment yields true, so one statement both sets the flag and reports the word as used.
// Flags are only ever set here, so several words of one name add up.
bool flag_token(std::string_view word, ff::TrackFlags& flags) {
    const std::string w = ascii_lower(word);
    if (w == "default") return flags.is_default = true;
    if (w == "force" || w == "forced") return flags.forced = true;
    if (w == "comment" || w == "commentary") return flags.commentary = true;
    if (w == "cc" || w == "hi" || w == "sdh" || w == "captions" || w == "hearing-impaired" || w == "hearing_impaired")
        return flags.hearing_impaired = true;
    if (w == "ad" || w == "audio-description" || w == "\xE6\x8F\x8F\xE8\xBF\xB0")  // 描述
        return flags.audio_description = true;
    return false;
}

// For "Movie.mkv" and "Movie.en.forced.srt" the stem is "Movie", the extension gives "subrip", and
// ".en.forced" is left to split: "en" is tried as a language and "forced" sets a flag.
std::optional<SidecarMatch> parse_sidecar(std::string_view video_name, std::string_view candidate_name) {
    const std::string_view video = file_name_of(video_name);
    const std::string_view candidate = file_name_of(candidate_name);
    const std::string_view stem = video.substr(0, video.rfind('.'));
    const std::size_t dot = candidate.rfind('.');
    if (dot == std::string_view::npos) return std::nullopt;
    const auto codec = sidecar_codec(candidate.substr(dot + 1));
    if (!codec) return std::nullopt;
    const std::string_view base = candidate.substr(0, dot);
    // The length test comes first, so the prefix taken for the comparison is as long as the stem.
    if (base.size() < stem.size() || !equals_ignoring_ascii_case(base.substr(0, stem.size()), stem)) return std::nullopt;
    // The stem must end at a dot: "Movie2.srt" begins with "Movie" but goes on with "2", so it is
    // refused. "Movie.srt" has nothing after the stem and passes with no words.
    if (base.size() > stem.size() && base[stem.size()] != '.') return std::nullopt;

    SidecarMatch match;
    match.codec = *codec;
    std::vector<std::string_view> title_words;
    std::string_view rest = base.substr(stem.size());
    while (!rest.empty()) {
        const std::size_t next = rest.find('.');
        const std::string_view word = rest.substr(0, next);
        rest = next == std::string_view::npos ? std::string_view{} : rest.substr(next + 1);
        // The rest starts with a dot, so the first word is empty and skipped, as are those between
        // doubled dots. Flags are tried before languages, which makes "hi" mean hearing impaired
        // and not Hindi.
        if (word.empty() || flag_token(word, match.flags)) continue;
        // The first language found wins; later words that are not flags go to the title, even if
        // they would pass as languages.
        if (match.language) {
            title_words.push_back(word);
            continue;
        }
        switch (classify(word)) {
            case Word::Language:
                match.language = std::string(trim_unicode_space(word));
                break;
            case Word::Title:
                title_words.push_back(word);
                break;
            case Word::Dropped:
                break;
        }
    }
    // With no words left over the title stays unset instead of becoming an empty string.
    if (!title_words.empty()) {
        std::string title;
        for (std::string_view w : title_words) {
            if (!title.empty()) title += ' ';
            title += w;
        }
        match.title = std::move(title);
    }
    return match;
}

std::vector<SidecarMatch> discover(const source::ItemSource& source, std::size_t item) {
    const std::string_view name = source.name(item);
    const auto path = source.path(item);
    std::optional<std::filesystem::path> folder;
    std::optional<std::filesystem::path> archive;
    // A path with a parent folder takes precedence; the container is asked only without one. From
    // here on exactly one of `folder` and `archive` is set, or the function has returned.
    if (path && path->has_parent_path())
        folder = path->parent_path();
    else if (auto container = source.container())
        archive = std::move(container);
    if (!folder && !archive) return {};

    std::vector<std::pair<std::string, SidecarMatch>> found;
    for (std::string& sibling : source.sibling_names(item)) {
        auto match = parse_sidecar(name, sibling);
        if (!match) continue;
        // The origin is built from `sibling` before the string is moved into `found` below; the
        // other way round it would hold an emptied name.
        if (folder)
            match->origin.where = ff::SidecarOrigin::Path{*folder / sibling};
        else
            match->origin.where = ff::SidecarOrigin::ArchiveEntry{*archive, sibling};
        found.emplace_back(std::move(sibling), std::move(*match));
    }
    // Sorting makes the track order, and so the ids given out later, independent of the order in
    // which the source lists its entries.
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<SidecarMatch> out;
    out.reserve(found.size());
    for (auto& f : found) out.push_back(std::move(f.second));
    return out;
}

std::vector<std::pair<ff::MediaTrack, ff::TrackLocator>> sidecar_tracks(std::span<const SidecarMatch> matches,
                                                                        std::uint64_t owner, std::uint64_t& next_id) {
    std::vector<std::pair<ff::MediaTrack, ff::TrackLocator>> out;
    out.reserve(matches.size());
    for (const SidecarMatch& m : matches) {
        ff::MediaTrack track;
        track.codec_name = std::string(m.codec);
        track.label = ff::tracks::subtitle_codec_display(m.codec);
        track.language = m.language;
        track.title = m.title;
        track.owner = owner;
        // `next_id` belongs to the caller and is left one past the last id used, so further tracks
        // can go on from it. It must start above the ids already given out under this owner.
        track.id = next_id++;
        track.kind = 1;
        track.flags = m.flags;
        track.external = true;
        track.capability = ff::tracks::subtitle_capability(m.codec);
        out.emplace_back(std::move(track), ff::TrackLocator{ff::TrackLocator::Sidecar{m.origin}});
    }
    return out;
}

std::optional<Utf16Order> unmarked_utf16_order(std::span<const std::uint8_t> bytes) {
    // UTF-8 text has no NUL bytes; UTF-16 text has one beside every ASCII character, and subtitle files are
    // mostly ASCII (numbers, times, arrows, line ends). So: NULs in at least half of the leading pairs, all on
    // one side.
    const std::size_t pairs = std::min<std::size_t>(bytes.size(), 4096) / 2;
    std::size_t even = 0, odd = 0;
    for (std::size_t i = 0; i < pairs; ++i) {
        even += bytes[2 * i] == 0;
        odd += bytes[2 * i + 1] == 0;
    }
    // Without this return an empty input would pass the next test, as 0 >= 0 and 0 <= 0, and be
    // called little-endian.
    if (pairs == 0) return std::nullopt;
    // ASCII in little-endian order has its NUL second: 31 00 0D 00 0A 00 is three pairs with `odd`
    // 3 and `even` 0, so 6 >= 3 and 0 <= 3 hold. The other side may have up to a quarter as many
    // NULs, which leaves room for a few other characters; a block of zeros fills both sides
    // equally and matches neither order.
    if (odd * 2 >= pairs && even * 4 <= odd) return Utf16Order::Little;
    if (even * 2 >= pairs && odd * 4 <= even) return Utf16Order::Big;
    return std::nullopt;
}

std::string decode_sidecar_text(std::span<const std::uint8_t> bytes) {
    // Checks the length before the byte, so files shorter than a mark, empty ones included, fall
    // through to the later steps.
    const auto at = [&](std::size_t i, std::uint8_t b) { return bytes.size() > i && bytes[i] == b; };
    const auto text = [](std::span<const std::uint8_t> b) {
        return std::string_view(reinterpret_cast<const char*>(b.data()), b.size());
    };
    if (at(0, 0xEF) && at(1, 0xBB) && at(2, 0xBF)) return utf8_lossy(text(bytes.subspan(3)));
    if (at(0, 0xFE) && at(1, 0xFF)) return utf16_to_utf8(bytes.subspan(2), Utf16Order::Big);
    if (at(0, 0xFF) && at(1, 0xFE)) return utf16_to_utf8(bytes.subspan(2), Utf16Order::Little);
    // Has to come before the UTF-8 test: a NUL is valid UTF-8, so unmarked UTF-16 made of ASCII
    // characters would pass that test and keep a NUL beside every letter.
    if (const auto order = unmarked_utf16_order(bytes)) return utf16_to_utf8(bytes, *order);
    // Without a mark, text that is not UTF-8 is almost always the Western Windows code page the file was
    // typed in; reading it as such loses nothing, where replacing each bad byte would lose every accent.
    if (is_utf8(text(bytes))) return std::string(text(bytes));
    return windows1252_to_utf8(text(bytes));
}

}  // namespace kz::engine::sidecar
