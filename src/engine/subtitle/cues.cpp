#include "engine/subtitle/cues.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "common/utf8.h"
#include "engine/subtitle/mojibake.h"

namespace kz::engine {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

constexpr nanoseconds kDefaultLength = std::chrono::seconds(5);
constexpr nanoseconds kShortestLength = milliseconds(200);

nanoseconds saturating_add(nanoseconds a, nanoseconds b) {
    if (a.count() > std::numeric_limits<nanoseconds::rep>::max() - b.count()) return nanoseconds::max();
    return a + b;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A field of a timestamp: digits with at most one leading '+', no bound on the count but none past
// 64 bits.
std::optional<std::uint64_t> parse_field(std::string_view text) {
    text = trim_unicode_space(text);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (!is_digit(c)) return std::nullopt;
        if (value > (std::numeric_limits<std::uint64_t>::max() - (c - '0')) / 10) return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
}

bool checked_mul_add(std::uint64_t& value, std::uint64_t mul, std::uint64_t add) {
    if (value > (std::numeric_limits<std::uint64_t>::max() - add) / mul) return false;
    value = value * mul + add;
    return true;
}

// The first word of the text, words separated by white space; empty when there is none.
std::string_view first_word(std::string_view text) {
    text = trim_unicode_space(text);
    for (std::size_t pos = 0; pos < text.size();) {
        const Utf8Char d = decode_utf8_at(text, pos);
        if (d.valid && is_unicode_space(d.code_point)) return text.substr(0, pos);
        pos += d.length;
    }
    return text;
}

constexpr std::string_view kArrow = "-->";

// Adds one display line to a cue, while it has room: markup stripped, cut to length, empty lines dropped.
void add_line(SubtitleCue& cue, std::string_view line) {
    if (cue.lines.size() >= kMaxCueLines) return;
    std::string text = cues::strip_markup(line);
    if (!text.empty()) cue.lines.push_back(cues::cut_line(std::move(text)));
}

bool cue_before(const SubtitleCue& a, const SubtitleCue& b) {
    return a.start != b.start ? a.start < b.start : a.seq < b.seq;
}

// Repairs every line, drops cues without lines and sorts the rest stably by (start, seq).
void repair_and_sort(std::vector<SubtitleCue>& cues) {
    for (SubtitleCue& cue : cues)
        for (std::string& line : cue.lines)
            if (auto repaired = mojibake::repair(line)) line = std::move(*repaired);
    std::erase_if(cues, [](const SubtitleCue& c) { return c.lines.empty(); });
    std::stable_sort(cues.begin(), cues.end(), cue_before);
}

// Gives each cue from `from` on whose end is not after its start an end. From the back, so that each cue
// knows the next start later than its own in one walk; the cues before `from` are not looked at.
void fix_ends(std::vector<SubtitleCue>& cues, std::size_t from) {
    std::optional<nanoseconds> next_start;
    for (std::size_t i = cues.size(); i-- > from;) {
        SubtitleCue& cue = cues[i];
        if (i + 1 < cues.size() && cues[i + 1].start > cue.start) next_start = cues[i + 1].start;
        if (cue.end > cue.start) continue;
        nanoseconds end = saturating_add(cue.start, kDefaultLength);
        if (next_start) end = std::min(end, *next_start);
        cue.end = std::max(end, saturating_add(cue.start, kShortestLength));
    }
}

}  // namespace

CueTrack CueTrack::from_cues(std::vector<SubtitleCue> cues) {
    repair_and_sort(cues);
    fix_ends(cues, 0);
    CueTrack track;
    track.cues_ = std::move(cues);
    return track;
}

// The track is already repaired, sorted and fixed, and a fixed end is later than its start, so only the
// batch needs the work: it is repaired and sorted alone and merged in from the place of its first cue (the
// end of the track when batches come in time order, as a stream delivers them). Ends are fixed again only
// from that place on, where the new cues are; the walk skips every old cue, whose end is already later than
// its start. The result is what rebuilding the track with the batch appended gives.
void CueTrack::extend(CueTrack& track, std::vector<SubtitleCue> cues) {
    if (cues.empty()) return;
    repair_and_sort(cues);
    if (cues.empty()) return;
    std::vector<SubtitleCue>& all = track.cues_;
    const std::size_t old_size = all.size();
    // New cues go after old cues of an equal key, as a stable sort of the old cues followed by the batch
    // would put them.
    const std::size_t seam =
        static_cast<std::size_t>(std::upper_bound(all.begin(), all.end(), cues.front(), cue_before) - all.begin());
    all.insert(all.end(), std::make_move_iterator(cues.begin()), std::make_move_iterator(cues.end()));
    if (seam < old_size) std::inplace_merge(all.begin() + static_cast<std::ptrdiff_t>(seam),
                                            all.begin() + static_cast<std::ptrdiff_t>(old_size), all.end(), cue_before);
    fix_ends(all, seam);
}

std::vector<const SubtitleCue*> CueTrack::active_at(nanoseconds t) const {
    std::vector<const SubtitleCue*> out;
    for (const SubtitleCue& cue : cues_) {
        if (cue.start > t) break;  // sorted by start: nothing later can be showing
        if (t < cue.end) out.push_back(&cue);
    }
    return out;
}

namespace cues {

std::vector<SubtitleCue> parse_cues(std::string_view text, std::string_view format) {
    if (format == "srt" || format == "subrip") return parse_blocks(text, false);
    if (format == "webvtt") return parse_blocks(text, true);
    return {};
}

std::vector<SubtitleCue> parse_blocks(std::string_view text, bool webvtt) {
    std::vector<SubtitleCue> out;
    // The block being read, a line at a time, so that a block of millions of lines costs no list of them.
    bool first_line = true;
    bool skipped = false;
    std::optional<SubtitleCue> cue;  // once the timing line is read
    auto end_block = [&] {
        if (cue) {
            cue->seq = out.size();
            out.push_back(std::move(*cue));
        }
        first_line = true;
        skipped = false;
        cue.reset();
    };
    auto take_line = [&](std::string_view line) {
        const bool first = std::exchange(first_line, false);
        if (skipped) return;
        if (cue) return add_line(*cue, line);
        if (first && webvtt) {
            for (std::string_view skip : {"WEBVTT", "NOTE", "STYLE", "REGION"})
                if (line.starts_with(skip)) {
                    skipped = true;
                    return;
                }
        }
        // Lines before the timing line (SRT counters, WebVTT cue names) are not shown.
        const std::size_t arrow = line.find(kArrow);
        if (arrow == std::string_view::npos) return;
        const auto start = cues::parse_timestamp(line.substr(0, arrow));
        if (!start) {
            skipped = true;  // no later line of the block is tried
            return;
        }
        cue.emplace();
        cue->start = *start;
        // Cue settings after the end time (align:start line:0) are not ours to follow.
        cue->end = cues::parse_timestamp(first_word(line.substr(arrow + kArrow.size()))).value_or(nanoseconds{0});
    };
    // CRLF, CR and LF each end a line; an empty line ends a block (a line of blanks does not).
    for (std::size_t pos = 0; pos <= text.size();) {
        std::size_t end = text.find_first_of("\r\n", pos);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(pos, end - pos);
        if (line.empty())
            end_block();
        else
            take_line(line);
        if (end == text.size()) break;
        pos = end + (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1);
    }
    end_block();
    return out;
}

std::vector<SubtitleCue> text_cues_to_cues(std::vector<decode::ffmpeg::TextCue> text_cues, std::uint64_t first_seq) {
    std::vector<SubtitleCue> out;
    out.reserve(text_cues.size());
    for (const auto& tc : text_cues) {
        SubtitleCue cue;
        cue.start = tc.start;
        cue.end = tc.end;
        cue.seq = first_seq + out.size();
        const std::string_view text = tc.text;
        for (std::size_t pos = 0; pos <= text.size();) {
            std::size_t end = text.find('\n', pos);
            if (end == std::string_view::npos) end = text.size();
            std::string_view line = text.substr(pos, end - pos);
            if (line.ends_with('\r')) line.remove_suffix(1);
            add_line(cue, line);
            if (cue.lines.size() >= kMaxCueLines) break;
            pos = end + 1;
        }
        out.push_back(std::move(cue));
    }
    return out;
}

std::string strip_markup(std::string_view line) {
    static constexpr struct {
        std::string_view name;
        char text;
    } kEntities[] = {{"amp;", '&'},  {"lt;", '<'},   {"gt;", '>'},  {"quot;", '"'},
                     {"apos;", '\''}, {"nbsp;", ' '}, {"#39;", '\''}, {"#160;", ' '}};
    std::string out;
    out.reserve(line.size());
    bool drawing = false;
    const std::size_t n = line.size();
    for (std::size_t i = 0; i < n;) {
        const char c = line[i];
        if (c == '<') {
            const std::size_t close = line.find('>', i + 1);
            i = close == std::string_view::npos ? n : close + 1;
            continue;
        }
        if (c == '{' && i + 1 < n && line[i + 1] == '\\') {
            const std::size_t close = line.find('}', i + 1);
            const std::string_view block = line.substr(i + 1, (close == std::string_view::npos ? n : close) - i - 1);
            i = close == std::string_view::npos ? n : close + 1;
            // {\p1} starts vector drawing commands and {\p0} ends them; the last \pN of a block counts.
            for (std::size_t p = 0; p <= block.size();) {
                std::size_t q = block.find('\\', p);
                if (q == std::string_view::npos) q = block.size();
                const std::string_view piece = block.substr(p, q - p);
                if (piece.size() > 1 && piece[0] == 'p' && is_digit(piece[1])) {
                    std::uint64_t level = 0;
                    for (std::size_t k = 1; k < piece.size() && is_digit(piece[k]) && level <= 0xFFFFFFFFu; ++k)
                        level = level * 10 + static_cast<std::uint64_t>(piece[k] - '0');
                    drawing = level > 0 && level <= 0xFFFFFFFFu;
                }
                p = q + 1;
            }
            continue;
        }
        if (drawing) {
            ++i;
            continue;
        }
        if (c == '&') {
            const std::string_view ahead = line.substr(i + 1, 8);
            const auto entity = std::find_if(std::begin(kEntities), std::end(kEntities),
                                             [&](const auto& e) { return ahead.starts_with(e.name); });
            if (entity != std::end(kEntities)) {
                out += entity->text;
                i += 1 + entity->name.size();
                continue;
            }
        }
        out += c;
        ++i;
    }
    const std::string_view trimmed = trim_unicode_space(out);
    if (trimmed.size() == out.size()) return out;
    return std::string(trimmed);
}

std::string cut_line(std::string line, std::size_t n) {
    if (line.size() <= n) return line;
    while (n > 0 && (static_cast<unsigned char>(line[n]) & 0xC0) == 0x80) --n;
    line.resize(n);
    line.shrink_to_fit();  // a cut megabyte keeps no megabyte of room
    return line;
}

std::optional<nanoseconds> parse_timestamp(std::string_view text) {
    text = trim_unicode_space(text);
    if (text.empty()) return std::nullopt;
    std::string_view clock = text;
    std::string_view fraction;
    if (const std::size_t sep = text.find_last_of(",."); sep != std::string_view::npos) {
        const std::string_view after = text.substr(sep + 1);
        if (!after.empty() && std::all_of(after.begin(), after.end(), is_digit)) {
            fraction = after;
            clock = text.substr(0, sep);
        }
    }
    std::uint64_t fields[3] = {0, 0, 0};
    std::size_t count = 0;
    std::string_view rest = clock;
    while (true) {
        const std::size_t colon = rest.find(':');
        if (count == 3) return std::nullopt;
        const auto value = parse_field(rest.substr(0, colon));
        if (!value) return std::nullopt;
        fields[count++] = *value;
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    // Missing leading fields are zero: one field is seconds, two are minutes and seconds.
    std::uint64_t hours = 0, minutes = 0, seconds = 0;
    if (count == 3) hours = fields[0], minutes = fields[1], seconds = fields[2];
    if (count == 2) minutes = fields[0], seconds = fields[1];
    if (count == 1) seconds = fields[0];
    std::uint64_t total = hours;
    if (!checked_mul_add(total, 60, minutes) || !checked_mul_add(total, 60, seconds)) return std::nullopt;
    std::uint64_t millis = 0;
    const std::string_view digits = fraction.substr(0, 3);
    for (char c : digits) millis = millis * 10 + static_cast<std::uint64_t>(c - '0');
    for (std::size_t k = digits.size(); k < 3 && !digits.empty(); ++k) millis *= 10;
    if (!checked_mul_add(total, 1000, millis)) return std::nullopt;
    // Durations here are signed 64-bit nanoseconds.
    if (total > static_cast<std::uint64_t>(std::numeric_limits<nanoseconds::rep>::max() / 1'000'000))
        return std::nullopt;
    return milliseconds(static_cast<std::int64_t>(total));
}

}  // namespace cues

}  // namespace kz::engine
